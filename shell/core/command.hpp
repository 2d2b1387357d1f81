#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace shell {

// The answer to one command call from the page: a JSON value, or an error text. Errors are
// values at this boundary; nothing throws across it. The value keeps object members in the order
// they were added (a database row lists its columns in the statement's order); a plain
// nlohmann::json converts to it implicitly.
class CommandResult {
 public:
  static CommandResult ok(nlohmann::ordered_json value = nullptr) {
    CommandResult result;
    result.value_ = std::move(value);
    return result;
  }
  // A value already written out as JSON text, passed on to the page as it stands. A large
  // answer (many rows) is written once, straight into its text, and never held as a tree.
  static CommandResult ok_json_text(std::string text) {
    CommandResult result;
    result.json_text_ = std::move(text);
    result.has_json_text_ = true;
    return result;
  }
  static CommandResult error(std::string message) {
    CommandResult result;
    result.ok_ = false;
    result.error_ = std::move(message);
    return result;
  }

  bool is_ok() const { return ok_; }
  // The value, unless it came as JSON text.
  const nlohmann::ordered_json& value() const { return value_; }
  bool has_json_text() const { return has_json_text_; }
  const std::string& json_text() const { return json_text_; }
  // Hands the text on without a copy; the result keeps an empty one.
  std::string take_json_text() { return std::move(json_text_); }
  const std::string& error() const { return error_; }

 private:
  bool ok_ = true;
  nlohmann::ordered_json value_;
  std::string json_text_;
  bool has_json_text_ = false;
  std::string error_;
};

// Takes the answer of a call. It is called exactly once, and may be called from any thread.
using Responder = std::function<void(CommandResult)>;

// Wraps `sink` into a responder that passes on the first answer only. When the last copy of
// the responder is destroyed without having been called, `sink` receives an error naming
// `command`, so a caller never waits for an answer that cannot come. May be used from any
// thread; `sink` is called on the thread that answers (or drops the last copy).
Responder answer_once(std::string command, Responder sink);

}  // namespace shell
