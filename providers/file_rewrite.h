// Rewrites a file whole through a temporary file beside it: the new contents are
// written, synced and then renamed over the file (keeping its permissions), so a failed
// rewrite leaves the file as it was.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "providers/provider_types.h"

// Hands a writer to `produce`; the writer returns false once writing failed.
using KoFileWriter = std::function<bool(const void* bytes, size_t count)>;

// KO_E_IO when the file or its temporary file cannot be made or put in place;
// KO_E_CODEC when `produce` returns false or the writing failed.
KoResult RewriteFileThroughTemp(const std::wstring& path, const std::function<bool(const KoFileWriter&)>& produce);
