#pragma once
// Checks run on a property list's bytes before the property-list library sees them. The library
// parses, converts and frees nested containers recursively and copies a binary list's shared
// objects once per reference, so a document is only handed to it when its containers nest at most
// ZQJSON::kMaxDepth deep, it expands to at most kMaxPropertyListNodes values and no string holds a
// NUL character (the library aborts on reading one). The checks may refuse unusual but valid
// documents (an XML list with a DTD subset, or markup inside a string); they never pass one that
// nests deeper than the bound. Pure functions; thread-safe.

#include <cstddef>
#include <string_view>

inline constexpr std::size_t kMaxPropertyListBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxPropertyListNodes = 1 << 20;

bool ZQXMLPropertyListIsBounded(std::string_view xml);
bool ZQBinaryPropertyListIsBounded(std::string_view bytes);
