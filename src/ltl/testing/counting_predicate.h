// A predicate for tests: returns a value the test sets and counts its calls,
// so a test can prove which observations evaluated what.
#pragma once

#include <memory>
#include <string>

#include "ltl/formula.h"

namespace marrowtide::ltl::testing {

class CountingPredicate {
 public:
  explicit CountingPredicate(bool value = true) : state_(std::make_shared<State>()) {
    state_->value = value;
  }

  // A thunk over this predicate; every thunk made shares the counter.
  Formula Thunk(std::string name = {}) const {
    return ltl::Thunk(
        [s = state_]() -> Result<bool> {
          ++s->calls;
          if (!s->error.empty()) return MakeError(s->error);
          return s->value;
        },
        std::move(name));
  }

  void Set(bool value) { state_->value = value; }
  // A non-empty text makes every later call fail with it.
  void Fail(std::string message) { state_->error = std::move(message); }
  int calls() const { return state_->calls; }

 private:
  struct State {
    bool value = true;
    std::string error;
    int calls = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace marrowtide::ltl::testing
