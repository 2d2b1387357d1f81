#pragma once

#include <memory>

#include "intake/clip_delivery.hpp"
#include "shell/plugins/sql/write_acknowledger.hpp"

namespace host {

// The SQL bridge's word on the page's clip inserts, passed to the keeper of clips: the page runs
// the insert of delivery N tagged with N, and the clip is answered once that statement has
// committed or failed, where it happens. Called on the database's worker thread.
class ClipCommits : public shell::sql::WriteAcknowledger {
 public:
  explicit ClipCommits(std::shared_ptr<intake::ClipDelivery> delivery)
      : delivery_(std::move(delivery)) {}

  bool claim(std::uint64_t delivery) override { return delivery_->claim(delivery); }
  void committed(std::uint64_t delivery, std::int64_t) override { delivery_->committed(delivery); }
  void failed(std::uint64_t delivery, const std::string& error) override {
    delivery_->failed(delivery, error);
  }
  // The page is handed the clip again, and stores it once it has opened the file at the path.
  void not_run(std::uint64_t delivery) override { delivery_->hand_again(delivery); }

 private:
  std::shared_ptr<intake::ClipDelivery> delivery_;
};

}  // namespace host
