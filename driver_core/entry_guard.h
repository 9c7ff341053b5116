#pragma once
// Every entry point runs its work through guarded(): an exception leaving the
// library would end the host process (std::terminate), so whatever the work
// throws (std::bad_alloc above all) ends here and the host gets the entry
// point's failure value, the same one it gets while the library is unusable.
#include <type_traits>

namespace pv {

// The work's result, or `failure` when the work throws. `failure` is a value,
// or a function (that throws nothing) called then to make the value, for a
// failure that also stores something.
template <typename Failure, typename Work>
std::invoke_result_t<Work&> guarded(Failure&& failure, Work&& work) noexcept {
  using Result = std::invoke_result_t<Work&>;
  try {
    return work();
  } catch (...) {
    if constexpr (std::is_invocable_v<Failure&>)
      return static_cast<Result>(failure());
    else
      return static_cast<Result>(failure);
  }
}

// For the entry points without a result: a throw simply ends the work.
template <typename Work>
void guarded(Work&& work) noexcept {
  try {
    work();
  } catch (...) {
  }
}

}  // namespace pv
