// The format of one coverage report, told from its first character.
#pragma once

#include "core/error.hpp"
#include "core/model.hpp"
#include "facts/readers/input.hpp"

namespace vintrel_facts::collectors::coverage {

/// "cobertura" for a text that begins with "<" once leading white space is dropped, else
/// "lcov" when it reads as LCOV. Failure: "neither lcov nor Cobertura".
vintrel_core::error::ErrorResult<vintrel_core::model::Format> choose_format(const readers::ReaderInput& input);

}  // namespace vintrel_facts::collectors::coverage
