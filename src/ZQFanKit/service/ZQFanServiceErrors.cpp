/*
 * Turns a captured exception into message text, with a fixed "unavailable" message for
 * non-standard ones.
 */
#include "ZQFanServiceErrors.h"

#include "ZQFanError.h"

std::string ZQFanFailureMessage(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return ZQErrorMessage(error);
  } catch (...) {
    return ZQFanError(ZQFanError::unavailable).errorDescription();
  }
}
