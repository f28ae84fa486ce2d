#pragma once

// The stored JSON document of the engine state: the payload of the
// `rotation` row and of the legacy state file.

#include <string>
#include <string_view>

#include "core/state.h"
#include "internal/base/error.h"

namespace core {

// Keys in field order, no white space; the active reservation is always
// written as null, and the bank credits, failure marks and block quota count
// are left out.
std::string EncodeCoreState(const CoreState& state);

// Reads a document written by EncodeCoreState: keys match without regard to
// case, unknown keys are ignored, missing ones keep their zero value. Text
// that is not JSON, or a member of the wrong type, is an error ("invalid").
// The active reservation is never restored.
radio::Result<CoreState> DecodeCoreState(std::string_view document);

// DecodeCoreState, with the empty state for a document that does not decode.
CoreState CoreStateFromDocument(std::string_view document);

}  // namespace core
