#pragma once
// Canonical decomposition and composition on Unicode 15.1 data: Normalization Form D in the
// stream-safe format, and Form C. Every operation decodes like utf8_decode_next: an
// ill-formed sequence counts as U+FFFD and is written as EF BF BD.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillomat {

// Normalization Form D; U+034F is inserted into runs of more than 30 non-starters. Throws
// std::bad_alloc for a text too long for an output of three times its size.
std::string to_nfd(std::string_view text);

namespace internal {

// Normalization Form C (no stream-safe joiners).
std::string to_nfc(std::string_view text);

// The canonical combining class of one code point (values above U+10FFFF as U+FFFD).
std::uint8_t canonical_combining_class(char32_t cp) noexcept;

}  // namespace internal

}  // namespace quillomat
