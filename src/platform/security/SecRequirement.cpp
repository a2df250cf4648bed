/*
 * Turns requirement text into a flat list of alternatives and tests signing information against
 * it. A recursive-descent parser moves one cursor through the text and appends a term as each is
 * recognised, so parentheses leave no trace in the result. Evaluation walks that list and stops at
 * the first term that holds.
 */
#include "SecRequirement.h"

#include <cctype>

#include "SecDigest.h"

namespace {

constexpr std::size_t maximumTextLength = 64 * 1024;
// Bounds the recursion that parentheses cause: 32 nested pairs parse, the 33rd opening one fails.
constexpr int maximumDepth = 32;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // A failure can leave terms already appended, so the caller must discard `terms` on false. Text
  // left over after a complete requirement is a failure too.
  bool parse(std::vector<SecRequirement::Term>& terms) {
    if (!parseDisjunction(terms, 0)) return false;
    skipSpace();
    return position_ == text_.size();
  }

 private:
  bool parseDisjunction(std::vector<SecRequirement::Term>& terms, int depth) {
    if (!parseTerm(terms, depth)) return false;
    while (word("or"))
      if (!parseTerm(terms, depth)) return false;
    return true;
  }

  bool parseTerm(std::vector<SecRequirement::Term>& terms, int depth) {
    skipSpace();
    if (symbol('(')) {
      if (depth >= maximumDepth || !parseDisjunction(terms, depth + 1)) return false;
      return symbol(')');
    }
    if (word("cdhash")) {
      skipSpace();
      // Space may stand before the H but not between it and the quote.
      if (!text_.substr(position_).starts_with("H\"")) return false;
      position_ += 2;
      const std::size_t end = text_.find('"', position_);
      if (end == std::string_view::npos) return false;
      auto bytes = ZQHexDecode(text_.substr(position_, end - position_));
      // Refusing `H""` keeps an empty hash from ever equalling an empty `unique`.
      if (!bytes || bytes->empty()) return false;
      position_ = end + 1;
      terms.emplace_back(SecRequirement::CDHash{std::move(*bytes)});
      return true;
    }
    if (word("anchor") && word("apple") && word("generic")) {
      terms.emplace_back(SecRequirement::Anchor{});
      return true;
    }
    return false;
  }

  void skipSpace() {
    while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
  }

  bool symbol(char c) {
    skipSpace();
    if (position_ < text_.size() && text_[position_] == c) {
      ++position_;
      return true;
    }
    return false;
  }

  // A keyword, which must not run on into more letters ("orx" is not "or").
  bool word(std::string_view keyword) {
    skipSpace();
    if (!text_.substr(position_).starts_with(keyword)) return false;
    const std::size_t end = position_ + keyword.size();
    // Digits count as well, so `cdhashH"` is not the keyword, while `or(` is accepted.
    if (end < text_.size() && std::isalnum(static_cast<unsigned char>(text_[end]))) return false;
    position_ = end;
    return true;
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

std::optional<SecRequirement> SecRequirementCreateWithString(std::string_view text) {
  if (text.size() > maximumTextLength) return std::nullopt;
  std::vector<SecRequirement::Term> terms;
  if (!Parser(text).parse(terms)) return std::nullopt;
  return SecRequirement(std::string(text), std::move(terms));
}

bool SecRequirement::isSatisfiedBy(const SecSigningInformation& information) const {
  for (const Term& term : terms_) {
    if (const auto* hash = std::get_if<CDHash>(&term)) {
      // A match here returns before a later anchor term reads the trust store.
      if (hash->bytes == information.unique) return true;
    } else if (information.signer && SecTrustStoreContains(*information.signer)) {
      return true;
    }
  }
  return false;
}

std::string SecRequirementTextForCDHash(std::span<const std::uint8_t> cdhash) {
  return "cdhash H\"" + ZQHexString(cdhash) + "\"";
}
