#pragma once
// The rule every entry point keeps, in one place: an exception leaving the
// library would end the host process (std::terminate), so whatever the work
// throws (std::bad_alloc above all) ends here, and the host gets the entry
// point's failure value, the same one it gets while the library is unusable.
#include <type_traits>

#include "driver_core/library_state.h"

namespace pv {

// `failure` is a value, or a function (that throws nothing) called then to
// make the value, for a failure that also stores something.
template <typename Result, typename Failure>
Result failureValue(Failure& failure) noexcept {
  if constexpr (std::is_invocable_v<Failure&>)
    return static_cast<Result>(failure());
  else
    return static_cast<Result>(failure);
}

// The work's result, or `failure` when the work throws.
template <typename Failure, typename Work>
std::invoke_result_t<Work&> guarded(Failure&& failure, Work&& work) noexcept {
  using Result = std::invoke_result_t<Work&>;
  try {
    return work();
  } catch (...) {
    return failureValue<Result>(failure);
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

// An entry point's body: the work's result while the library is usable and
// the work does not throw, `failure` otherwise. Only the constant answers,
// which need nothing of the library, use guarded() alone.
template <typename Failure, typename Work>
std::invoke_result_t<Work&> entryPoint(Failure&& failure, Work&& work) noexcept {
  using Result = std::invoke_result_t<Work&>;
  return guarded(failure, [&]() -> Result {
    if (!driverUsable())
      return failureValue<Result>(failure);
    return work();
  });
}

// The same for the entry points without a result: the work runs only while
// the library is usable.
template <typename Work>
void entryPoint(Work&& work) noexcept {
  guarded([&] {
    if (driverUsable())
      work();
  });
}

}  // namespace pv
