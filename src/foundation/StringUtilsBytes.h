#pragma once
// Byte-level helpers, for callers that use several of them: SHA-256 digests and their text
// form, hexadecimal, base64, zstd frames, LZ4 frames and the byte scrambler of stored formats.

#include "foundation/StringUtilsBase64.h"
#include "foundation/StringUtilsCompression.h"
#include "foundation/StringUtilsDigest.h"
#include "foundation/StringUtilsScramble.h"
