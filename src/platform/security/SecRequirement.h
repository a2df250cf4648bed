#pragma once
// Code requirements: the small language peers are checked with.
//
//   requirement := term { "or" term }
//   term        := "(" requirement ")" | "cdhash" H"<hex>" | "anchor" "apple" "generic"
//
// `cdhash H"<hex>"` holds for the code whose cdhash is those bytes (hex of either case);
// `anchor apple generic` holds for code sealed by an identity in the platform trust store (an ad-hoc
// seal never satisfies it). Any other text fails to parse, and callers refuse the peer.
// A parsed requirement is an immutable value, safe to share between threads.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "SecCodeInfo.h"

class SecRequirement {
 public:
  // Whether code with this (already validated) signing information satisfies the requirement.
  // Consults the trust store only when the requirement names the anchor.
  bool isSatisfiedBy(const SecSigningInformation& information) const;
  const std::string& text() const { return text_; }

  struct CDHash {
    std::vector<std::uint8_t> bytes;
  };
  struct Anchor {};
  // The language has only "or", so any requirement is the disjunction of its terms.
  using Term = std::variant<CDHash, Anchor>;

 private:
  friend std::optional<SecRequirement> SecRequirementCreateWithString(std::string_view);
  SecRequirement(std::string text, std::vector<Term> terms) : text_(std::move(text)), terms_(std::move(terms)) {}
  std::string text_;
  std::vector<Term> terms_;
};

std::optional<SecRequirement> SecRequirementCreateWithString(std::string_view text);

// The requirement naming exactly one build: cdhash H"<lowercase hex>".
std::string SecRequirementTextForCDHash(std::span<const std::uint8_t> cdhash);
