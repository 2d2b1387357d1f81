#pragma once

#include <cstdint>
#include <string>

namespace shell::sql {

// Told by the bridge about the writes an application wants to know committed, where they
// commit. The page tags such an execute with a number (its argument `delivery`); the bridge
// then asks, on the connection's worker right before the statement runs, whether it may run,
// and once it has run, says whether it committed.
//
// The methods are called on the database's worker thread.
class WriteAcknowledger {
 public:
  virtual ~WriteAcknowledger() = default;

  // May the write tagged `delivery` run now? After true, exactly one of committed() and failed()
  // follows for it. After false the statement does not run, and its execute answers rows
  // affected 0.
  virtual bool claim(std::uint64_t delivery) = 0;
  // The write has run and is committed: the connection is outside any transaction after it.
  virtual void committed(std::uint64_t delivery, std::int64_t row_id) = 0;
  // The write failed, or was not run since it would have joined an open transaction; nothing
  // of it is in the file. `error` is what its execute answers.
  virtual void failed(std::uint64_t delivery, const std::string& error) = 0;
  // The write was not run, and not claimed, for no fault of its own: the file it would go to
  // has been deleted since the connection opened it. Its execute fails.
  virtual void not_run(std::uint64_t delivery) = 0;
};

}  // namespace shell::sql
