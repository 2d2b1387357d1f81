#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "intake/clip_keeper.hpp"
#include "intake/shutdown_channel.hpp"

namespace intake {

class Session;

// What the connections of one server instance share. When the last connection and the accept
// loop have let go of it, `ended_` drops and the instance's task learns that serving is over.
// Every member may be called from any thread.
class Instance {
 public:
  Instance(std::shared_ptr<ClipKeeper> keeper, std::uint16_t port, std::size_t cap,
           ShutdownSender ended)
      : keeper_(std::move(keeper)), port_(port), cap_(cap), ended_(std::move(ended)) {}

  // Whoever takes the instance's clips.
  ClipKeeper& keeper() { return *keeper_; }
  // The port actually bound, which the Host check compares with.
  std::uint16_t port() const { return port_; }

  // Lets a connection just accepted in, before its session is made on its worker. One accepted
  // while the instance drains is let in too, to be told that the server stops.
  void admit();
  // The accepts wait, and the listener's queue holds the connections, while the workers are a
  // whole cap of admitted connections behind the accepts (so the sockets open at once stay near
  // the cap in a burst), or while kMaxRefusing refused connections are still being answered.
  bool accepts_must_wait();
  // Takes the session of an admitted connection. At the cap, the connections that have waited
  // longest on their peer are closed to make room; when every other connection is busy answering
  // a request, the new one is refused (false): it is then only answered that the server is busy,
  // and counts among the refusals until it goes. One admitted before the instance began to drain
  // is taken all the same: its request may be in progress.
  bool add(const std::shared_ptr<Session>& session);
  // `claimed`: the session had been chosen to make room and was not spared. `refused`: add()
  // had refused it.
  void remove(Session* session, bool claimed, bool refused);
  // A session chosen to make room turned out busy and stays.
  void spare();
  // Read on every request, so it takes no lock.
  bool draining() const { return draining_.load(std::memory_order_acquire); }
  // Answers the connections that have sent nothing yet that the server is stopping, gives those
  // kept alive between requests kDrainGrace for their next one, and lets the others finish their
  // request. `program_ending`: the whole
  // program is, not only this instance.
  void begin_draining(bool program_ending);
  // Whether the program is ending; read once draining() is true.
  bool program_ending() const { return program_ending_; }
  // The drain's time is up (kDrainTimeout after its start): a connection still waiting on its
  // peer is answered that the server stops, or closed.
  void end_drain();

 private:
  // The sessions still open, each held for the caller, who lets go of them without the lock.
  std::vector<std::shared_ptr<Session>> open_sessions();
  // Chooses the sessions that have waited longest on their peer to make room, into `claimed`
  // (fewer when some are already going away). False when none waits on its peer.
  bool claim_longest_waiting(std::vector<std::shared_ptr<Session>>& claimed);

  std::shared_ptr<ClipKeeper> keeper_;
  std::uint16_t port_;
  std::size_t cap_;
  ShutdownSender ended_;

  std::mutex mutex_;  // guards the sessions and their counts, and the setting of draining_
  std::atomic<bool> draining_ = false;
  bool program_ending_ = false;  // set before draining_
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;
  std::size_t admitted_ = 0;  // connections admitted whose session is not added yet
  std::size_t refusing_ = 0;  // refused connections still being answered
  std::size_t claimed_ = 0;   // sessions chosen to make room, not closed yet
  std::size_t peak_ = 0;      // the most open at once since memory was last given back
  bool ebbing_ = false;       // memory was given back, and connections of the flood remain
};

}  // namespace intake
