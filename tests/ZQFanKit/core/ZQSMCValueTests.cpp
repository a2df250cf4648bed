/*
 * Checks, table by table, how a ZQSMCValue turns its raw bytes into a number and a number back
 * into bytes. Decoding gives no number for what it can't interpret, whereas encoding through
 * replacing() throws invalidRequest.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "ZQSMCValue.h"

namespace {
// Floats are stored low byte first, unlike the integer and fixed-point types: 1200 is 0x44960000
// and becomes 00 00 96 44.
std::vector<std::uint8_t> littleEndianFloat(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return {std::uint8_t(bits), std::uint8_t(bits >> 8), std::uint8_t(bits >> 16), std::uint8_t(bits >> 24)};
}
}  // namespace

TEST(SMCValue, DecodesTheKnownTypes) {
  struct Row {
    ZQSMCValue value;
    std::optional<double> number;
  };
  // sp78 is signed with 8 fraction bits: 0x2D80 is 11648, and 11648 / 256 = 45.5. fpe2 has 2:
  // 0x1F40 is 8000, and 8000 / 4 = 2000. Extra bytes are ignored for ui8, too few give no number,
  // and type names are case-sensitive.
  const Row rows[] = {
      {{"sp78", {0x2D, 0x80}}, 45.5},
      {{"sp78", {0xFF, 0x00}}, -1},
      {{"fpe2", {0x1F, 0x40}}, 2000},
      {{"flt ", littleEndianFloat(1200)}, 1200},
      {{"flt ", littleEndianFloat(NAN)}, std::nullopt},
      {{"ui8 ", {0x07, 0x99}}, 7},
      {{"ui16", {0x01, 0x02}}, 258},
      {{"ui16", {0x01}}, std::nullopt},
      {{"ui32", {0x00, 0x01, 0x00, 0x00}}, 65536},
      {{"UI8 ", {0x07}}, std::nullopt},
      {{"fp88", {0x01, 0x00}}, std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(row.value.number(), row.number) << row.value.type;
}

TEST(SMCValue, EncodesInTheSameTypeAndSizeOrRefuses) {
  struct Row {
    ZQSMCValue value;
    double number;
    std::optional<std::vector<std::uint8_t>> bytes;  // none: invalidRequest
  };
  // The range is checked before rounding: 254.5 rounds to 255 and fits, but 255.4 is refused
  // although it would round to 255 too. For fpe2 the top is 16383.75, or 65535 quarters. Negative
  // zero is written as plain zero, and sp78 and ui32 can be decoded but not encoded.
  const Row rows[] = {
      {{"fpe2", {0, 0}}, 2000, std::vector<std::uint8_t>{0x1F, 0x40}},
      {{"fpe2", {0, 0}}, 16383.75, std::vector<std::uint8_t>{0xFF, 0xFF}},
      {{"fpe2", {0, 0}}, 16384, std::nullopt},
      {{"flt ", {0, 0, 0, 0}}, 1200, littleEndianFloat(1200)},
      {{"flt ", {0, 0, 0, 0}}, -0.0, std::vector<std::uint8_t>{0, 0, 0, 0}},
      {{"flt ", {0, 0, 0, 0}}, 30000.5, std::nullopt},
      {{"ui8 ", {0}}, 1, std::vector<std::uint8_t>{0x01}},
      {{"ui8 ", {0}}, 254.5, std::vector<std::uint8_t>{0xFF}},
      {{"ui8 ", {0}}, 255.4, std::nullopt},
      {{"ui16", {0, 0}}, 65534.6, std::vector<std::uint8_t>{0xFF, 0xFF}},
      {{"ui16", {0, 0}}, 65535.4, std::nullopt},
      {{"ui16", {0, 0}}, -1, std::nullopt},
      {{"ui16", {0, 0}}, NAN, std::nullopt},
      {{"sp78", {0, 0}}, 10, std::nullopt},
      {{"ui32", {0, 0, 0, 0}}, 10, std::nullopt},
      {{"ui16", {0, 0, 0}}, 10, std::nullopt},
      {{"flt ", {0, 0}}, 10, std::nullopt},
      {{"ui8 ", {0, 0}}, 10, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value.type + " " + std::to_string(row.number));
    if (row.bytes) {
      const ZQSMCValue encoded = row.value.replacing(row.number);
      EXPECT_EQ(encoded.type, row.value.type);
      EXPECT_EQ(encoded.bytes, *row.bytes);
    } else {
      try {
        row.value.replacing(row.number);
        // Reached only if replacing() returned instead of throwing.
        ADD_FAILURE() << "accepted";
      } catch (const ZQFanError& error) {
        EXPECT_EQ(error.kind(), ZQFanError::invalidRequest);
      }
    }
  }
}
