#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "shell/core/expected.hpp"

namespace shell {

// What a command answers when it succeeds: a JSON value, or a value already written out as JSON
// text. The value keeps object members in the order they were added (a database row lists its
// columns in the statement's order); a plain nlohmann::json converts to it implicitly.
class CommandAnswer {
 public:
  CommandAnswer(nlohmann::ordered_json value = nullptr) : value_(std::move(value)) {}
  // Passed on to the page as it stands. A large answer (many rows) is written once, straight
  // into its text, and never held as a tree.
  static CommandAnswer from_json_text(std::string text) {
    CommandAnswer answer;
    answer.json_text_ = std::move(text);
    answer.has_json_text_ = true;
    return answer;
  }

  // The value, unless it came as JSON text.
  const nlohmann::ordered_json& value() const { return value_; }
  bool has_json_text() const { return has_json_text_; }
  const std::string& json_text() const { return json_text_; }
  // Hands the text on without a copy; the answer keeps an empty one.
  std::string take_json_text() { return std::move(json_text_); }

 private:
  nlohmann::ordered_json value_;
  std::string json_text_;
  bool has_json_text_ = false;
};

// The answer to one command call from the page, or an error text. Errors are values at this
// boundary; nothing throws across it.
using CommandResult = Expected<CommandAnswer>;

// Takes the answer of a call. It is called exactly once, and may be called from any thread.
using Responder = std::function<void(CommandResult)>;

// Wraps `sink` into a responder that passes on the first answer only. When the last copy of
// the responder is destroyed without having been called, `sink` receives an error naming
// `command`, so a caller never waits for an answer that cannot come. May be used from any
// thread; `sink` is called on the thread that answers (or drops the last copy).
Responder answer_once(std::string command, Responder sink);

}  // namespace shell
