#pragma once
// Case mapping, word boundaries, canonical normalisation and caseless comparison on Unicode
// 15.1 data, for callers that use several of them. Every operation decodes like
// utf8_decode_next: an ill-formed sequence counts as U+FFFD and is written as EF BF BD.

#include "foundation/StringUtilsCaseCompare.h"
#include "foundation/StringUtilsCaseMapping.h"
#include "foundation/StringUtilsNormalization.h"
#include "foundation/StringUtilsWordBoundaries.h"
