/*
 * Tests answer_once, which wraps a sink in a copyable Responder. The Responder forwards only the
 * first answer given through any copy. If the last copy is released unanswered, it sends an error
 * naming the command. A CommandCall is expected to carry such a responder, so dropping an
 * unanswered call on any thread rejects it.
 */
#include "shell/core/command_answer.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/core/command_call.hpp"
#include "test_answers.hpp"

namespace shell {
namespace {

using testing::Answers;

TEST(AnswerOnce, PassesOnTheFirstAnswerOnly) {
  Answers answers;
  Responder respond = answer_once("c", answers.sink());
  Responder copy = respond;
  respond(CommandAnswer(1));
  // This late answer from the copy is dropped, and releasing both copies afterwards must not add a
  // drop error, because an answer already went out.
  copy(Error("late"));
  respond = nullptr;
  copy = nullptr;
  ASSERT_EQ(answers.results.size(), 1u);
  EXPECT_EQ(answers.results[0]->value(), 1);
}

TEST(AnswerOnce, DroppedUnansweredRejectsWithTheCommandName) {
  Answers answers;
  {
    Responder respond = answer_once("plugin:sql|select", answers.sink());
    Responder copy = respond;
  }
  ASSERT_EQ(answers.results.size(), 1u);
  EXPECT_FALSE(answers.results[0].has_value());
  EXPECT_EQ(answers.results[0].error(), "Command plugin:sql|select was dropped without an answer");
}

TEST(AnswerOnce, RacingAnswersFromManyThreadsGiveOneAnswer) {
  Answers answers;
  Responder respond = answer_once("c", answers.sink());
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread captures its own copy of the responder. Eight racing answers must still yield
    // exactly one result once the last copy is cleared below.
    threads.emplace_back([respond, i] { respond(CommandAnswer(i)); });
  }
  for (auto& thread : threads) thread.join();
  respond = nullptr;
  EXPECT_EQ(answers.results.size(), 1u);
}

TEST(AnswerOnce, CallMovedToAnotherThreadAndDroppedThereIsRejected) {
  Answers answers;
  CommandCall call("change_port", nlohmann::json::object(), {}, "main", "main", answers.sink());
  // The call is moved into a thread and destroyed there, unanswered; the rejection must still
  // reach the sink before join returns.
  std::thread([moved = std::move(call)] {}).join();
  ASSERT_EQ(answers.results.size(), 1u);
  EXPECT_FALSE(answers.results[0].has_value());
}

}  // namespace
}  // namespace shell
