#pragma once
// A text that a control builds from a value it changes on its own (a slider's position while it is
// dragged, a picker's selection, the stored curve): a presenter makes it while a language is in force,
// and the control calls it whenever the value changes, so the control never reads the language itself.
// It reads the catalog when called; the page gives the control new ones with the rest of its texts on
// every language change. Two are equal when they were made for the same language: a texts struct holds
// each from one presenter, so then they give the same texts. An empty one gives an empty result.
//
// Main thread, like the presenters that make them.

#include <functional>
#include <utility>

#include "ZQFanLanguage.h"

template <class Signature>
class ZQFanTextFunction;

template <class Result, class... Args>
class ZQFanTextFunction<Result(Args...)> {
 public:
  ZQFanTextFunction() = default;
  ZQFanTextFunction(ZQFanLanguage language, std::function<Result(Args...)> make)
      : language_(language), make_(std::move(make)) {}

  Result operator()(Args... args) const { return make_ ? make_(std::forward<Args>(args)...) : Result(); }

  friend bool operator==(const ZQFanTextFunction& a, const ZQFanTextFunction& b) {
    return a.language_ == b.language_ && bool(a.make_) == bool(b.make_);
  }

 private:
  ZQFanLanguage language_ = ZQFanLanguage::system;
  std::function<Result(Args...)> make_;
};
