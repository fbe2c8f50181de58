// Temporary folder and files: $TMPDIR (else /tmp), files made by mkstemp with a name
// prefix, created with mode 0600.
#pragma once

#include <string>

namespace lumo {

// The temporary folder with a trailing "/".
std::string GetTempDir();
// Creates a new empty file "<temp dir><prefix>XXXXXX" and returns its name; raises
// EFCreateError when the folder is not writable.
std::string CreateTempFile(const std::string& prefix);

}  // namespace lumo
