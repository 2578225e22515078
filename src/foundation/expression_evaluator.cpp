/*
 * Parses an arithmetic expression into a tree of TEvaluator nodes and computes its value. parse
 * runs a recursive-descent TParser with one method per precedence level, from Expression (;) down
 * to Primary (numbers, brackets, names), and looks names up in the sorted list Idents, so that a
 * node shares the function it found. eval resets the variables and counters and then walks the
 * tree. The functions keep no state of their own: variables, loop counter and limits belong to the
 * evaluator, which they reach through the node. Syntax errors and exceeded limits travel as
 * internal exceptions that parse and eval turn into an error text.
 */
#include "foundation/expression_evaluator.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"

namespace zel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Stop an evaluation whose loops or steps ran past their limit; caught by eval.
struct ELoopLimit {};
struct EStepLimit {};

// Each call evaluates the argument's subtree anew, which is what lets while and for repeat their
// arguments. A function that uses an argument twice must keep it in a local: a second call would
// draw another random number or run an st again.
double Arg0(TEvaluator& e) {
  return e.param0->Eval();
}
double Arg1(TEvaluator& e) {
  return e.param1->Eval();
}

// A variable number from an argument: truncated and clamped to 0..15; -1 for NaN, which
// names no variable.
int VariableIndex(double x) {
  if (std::isnan(x)) return -1;
  const double t = std::trunc(x);
  // Both clamps come before the cast, because converting a double outside the int range is
  // undefined. So -3.7 gives 0, 2.9 gives 2 and 1e300 gives 15.
  if (t <= 0) return 0;
  if (t >= Texpression_evaluator::VARIABLE_COUNT - 1) return Texpression_evaluator::VARIABLE_COUNT - 1;
  return static_cast<int>(t);
}

// One generator per thread, seeded on that thread's first draw, so drawing needs no lock.
std::mt19937_64& RandomGenerator() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return gen;
}

// A uniform number in [0, 1).
double RandomUnit() {
  return std::generate_canonical<double, 53>(RandomGenerator());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The built-ins

class Tident_abs : public TIdent_1param {
 public:
  double res(TEvaluator& e) override { return std::fabs(Arg0(e)); }
};

// Rounding keeps the double: a NaN or a value beyond any integer type stays what it is.
class Tident_ceil : public TIdent_1param {
 public:
  double res(TEvaluator& e) override { return std::ceil(Arg0(e)); }
};

class Tident_floor : public TIdent_1param {
 public:
  double res(TEvaluator& e) override { return std::floor(Arg0(e)); }
};

// Nearest integer, halves to even (the default rounding mode).
class Tident_round : public TIdent_1param {
 public:
  double res(TEvaluator& e) override { return std::nearbyint(Arg0(e)); }
};

// A random integer in 0 .. ceil(x) - 1; 0 when ceil(x) is below 1, NaN for NaN.
class Tident_random : public TIdent_1param {
 public:
  double res(TEvaluator& e) override {
    const double x = Arg0(e);
    if (std::isnan(x)) return kNaN;
    // Beyond 2^53 not every integer is a double; the range stops there.
    const double range = std::min(std::ceil(x), 9007199254740992.0);
    // x = 2.3 gives the range 3 and so 0, 1 or 2. An infinite x draws from the capped range.
    if (range < 1) return 0;
    return std::floor(RandomUnit() * range);
  }
};

// Normally distributed with mean a and standard deviation b (polar method).
class Tident_randg : public TIdent_2param {
 public:
  double res(TEvaluator& e) override {
    const double mean = Arg0(e);
    const double deviation = Arg1(e);
    double u, v, s;
    // Draws points of the square from -1 to 1 until one lies inside the unit circle, which about
    // 79% do. The centre is refused as well, since s = 0 would put log(0) and a division by zero
    // into the result.
    do {
      u = 2 * RandomUnit() - 1;
      v = 2 * RandomUnit() - 1;
      s = u * u + v * v;
    } while (s >= 1 || s == 0);
    return mean + deviation * u * std::sqrt(-2 * std::log(s) / s);
  }
};

// A falling S-curve from 1 to 0: 0 gives 0.5 and 1 gives about 0.018. For a large argument exp
// overflows to infinity and the result is 0.
class Tident_squish : public TIdent_1param {
 public:
  double res(TEvaluator& e) override { return 1 / (1 + std::exp(4 * Arg0(e))); }
};

// The standard normal density.
class Tident_gauss : public TIdent_1param {
 public:
  double res(TEvaluator& e) override {
    const double x = Arg0(e);
    return std::exp(-x * x / 2) / std::sqrt(2 * std::numbers::pi);
  }
};

class Tident_mod : public TIdent_2param {
 public:
  double res(TEvaluator& e) override {
    const double a = Arg0(e);
    const double b = Arg1(e);
    // Rounding the quotient down gives the result the sign of b, unlike fmod: mod(-7, 3) is -7 - 3
    // * -3 = 2, and mod(7, -3) is -2. With b = 0 the result is NaN.
    return a - b * std::floor(a / b);
  }
};

// Comparisons give 1 or 0; NaN compares unequal to everything, itself included.
class Tident_eq : public TIdent_2param {
 public:
  double res(TEvaluator& e) override {
    // The first argument goes into a local before the second is evaluated, here and in the other
    // two-argument functions. C++ leaves the order of operands open, and it shows in the result
    // when an argument stores a variable that the other one loads.
    const double a = Arg0(e);
    return a == Arg1(e) ? 1 : 0;
  }
};

class Tident_gte : public TIdent_2param {
 public:
  double res(TEvaluator& e) override {
    const double a = Arg0(e);
    return a >= Arg1(e) ? 1 : 0;
  }
};

class Tident_gt : public TIdent_2param {
 public:
  double res(TEvaluator& e) override {
    const double a = Arg0(e);
    return a > Arg1(e) ? 1 : 0;
  }
};

class Tident_lte : public TIdent_2param {
 public:
  double res(TEvaluator& e) override {
    const double a = Arg0(e);
    return a <= Arg1(e) ? 1 : 0;
  }
};

class Tident_lt : public TIdent_2param {
 public:
  double res(TEvaluator& e) override {
    const double a = Arg0(e);
    return a < Arg1(e) ? 1 : 0;
  }
};

class Tident_ld : public TIdent_1param {
 public:
  double res(TEvaluator& e) override {
    const int i = VariableIndex(Arg0(e));
    return i < 0 ? kNaN : e.p->variables[i];
  }
};

// Stores and returns the value, so that "st(0, 5); ld(0) + 1" gives 6. With a NaN index nothing is
// stored, but the second argument is still evaluated and returned.
class Tident_st : public TIdent_2param {
 public:
  double res(TEvaluator& e) override {
    const int i = VariableIndex(Arg0(e));
    const double v = Arg1(e);
    if (i >= 0) e.p->variables[i] = v;
    return v;
  }
};

class Tident_isnan : public TIdent_1param {
 public:
  double res(TEvaluator& e) override { return std::isnan(Arg0(e)) ? 1 : 0; }
};

// Fibonacci numbers by the doubling identities, with f1 in the place of F(k) and f2 of F(k+1).
// fib(5) takes fib(2.5) = 1 and fib(3.5) = 2 and, 5 being odd, gives 1 + 4 = 5; fib(4) takes 1 and
// 2 and gives 1 * (2 * 2 - 1) = 3. The recursion ends because x / 2 + 1 is smaller than x for
// every x above 2, and arguments below 3 return at once.
class Tident_fib : public TIdent_1param {
 public:
  double res(TEvaluator& e) override { return fib(Arg0(e), *e.p); }

  // By halving; the halves are not truncated. Past 1476 the number exceeds any double, and a
  // NaN or infinite argument would never reach the end of the halving. Each call is a step:
  // the halving of a large argument makes thousands.
  static double fib(double x, Texpression_evaluator& ev) {
    ev.CountStep();
    if (std::isnan(x)) return kNaN;
    if (x >= 1477) return std::numeric_limits<double>::infinity();
    if (x == 0) return 0;
    if (x < 3) return 1;
    const double f1 = fib(x / 2, ev);
    const double f2 = fib(x / 2 + 1, ev);
    // The parity is that of the whole part, as the halves carry fractions: 3.5 counts as 3 and
    // takes the odd form.
    if (std::fmod(std::trunc(x), 2) != 0) return f1 * f1 + f2 * f2;
    return f1 * (2 * f2 - f1);
  }
};

// Evaluates the second argument as long as the first is neither 0 nor NaN, and gives the body's
// last value, or NaN when the body never ran.
class Tident_while : public TIdent_2param {
 public:
  double res(TEvaluator& e) override {
    double last = kNaN;
    for (;;) {
      const double cond = Arg0(e);
      if (std::isnan(cond) || cond == 0) break;
      // Counted before the body runs, so a condition that never becomes 0 ends in ELoopLimit
      // instead of looping forever.
      e.p->CountLoopIteration();
      last = Arg1(e);
    }
    return last;
  }
};

// The count is evaluated once and loses its fraction: 3.9 makes three passes. loopvar runs from 1,
// so for(3, st(0, ld(0) + loopvar)) stores 1, 3 and 6 and gives 6. A count below 1 or NaN gives
// NaN without running the body.
class Tident_for : public TIdent_2param {
 public:
  double res(TEvaluator& e) override {
    const double first = Arg0(e);
    if (std::isnan(first) || first < 1) return kNaN;
    // Counts beyond the limit stop at it; no conversion of a huge value takes place.
    const int64_t n = first > static_cast<double>(Texpression_evaluator::LOOP_LIMIT)
                          ? Texpression_evaluator::LOOP_LIMIT + 1
                          : static_cast<int64_t>(first);
    Texpression_evaluator& ev = *e.p;
    // An inner loop overwrites loopvar; putting the old value back lets the rest of the outer body
    // see its own count again.
    const int64_t saved = ev.loopvar;
    double last = kNaN;
    try {
      // When n is LOOP_LIMIT + 1, the count throws in the last pass at the latest, so an oversized
      // loop is reported as stopped and not silently cut short.
      for (int64_t i = 1; i <= n; ++i) {
        ev.CountLoopIteration();
        ev.loopvar = i;
        last = Arg1(e);
      }
    } catch (...) {
      // eval does not reset loopvar, so without this a stopped loop would leave its count behind
      // for the next evaluation.
      ev.loopvar = saved;
      throw;
    }
    ev.loopvar = saved;
    return last;
  }
};

class Tident_loopvar : public TIdent_Func {
 public:
  double res(TEvaluator& e) override { return static_cast<double>(e.p->loopvar); }
};

// ---------------------------------------------------------------------------------------
// Routine holders

double TIdent_spfunc::res(TEvaluator& e) {
  return Ffunc(Arg0(e));
}
// Calculates in long double and rounds to double once, at the end.
double TIdent_spefunc::res(TEvaluator& e) {
  return static_cast<double>(Ffunc(static_cast<long double>(Arg0(e))));
}
// The opaque pointer is read at each call, so a tree parsed earlier passes the one that is current
// when it is evaluated.
double Tident_spofunc::res(TEvaluator& e) {
  return Ffunc(Arg0(e), e.p->Getopaque());
}
double TIdent_dpfunc::res(TEvaluator& e) {
  const double a = Arg0(e);
  return Ffunc(a, Arg1(e));
}
double Tident_dpofunc::res(TEvaluator& e) {
  const double a = Arg0(e);
  return Ffunc(a, Arg1(e), e.p->Getopaque());
}

// ---------------------------------------------------------------------------------------
// Tree nodes

TEvaluator::TEvaluator(Texpression_evaluator* parser) : p(parser), expr_type(e_value), value(0), Fdepth(1) {}

TEvaluator::TEvaluator(Texpression_evaluator* parser, Eexpr_type type, double avalue,
                       std::shared_ptr<TIdent_Func> afunc)
    : p(parser), expr_type(type), value(avalue), func(std::move(afunc)), Fdepth(1) {}

TEvaluator::TEvaluator(Texpression_evaluator* parser, Eexpr_type type, double avalue,
                       std::unique_ptr<TEvaluator> e0, std::unique_ptr<TEvaluator> e1)
    : p(parser), expr_type(type), value(avalue), param0(std::move(e0)), param1(std::move(e1)) {
  // Reads the members, as e0 and e1 have been moved from by now. Leaves have depth 1, so in 1+2*3
  // the product has 2 and the sum 3.
  Fdepth = 1 + std::max(param0 ? param0->Fdepth : 0, param1 ? param1->Fdepth : 0);
}

TEvaluator::~TEvaluator() = default;

// Counts every node visited as a step, which bounds the work of an evaluation. value is the number
// itself in an e_value node and a factor in the others, where it carries the sign; a new node type
// must multiply by it too, or a minus before a bracket would be lost.
double TEvaluator::Eval() {
  p->CountStep();
  switch (expr_type) {
    case e_value:
      return value;
    case e_ident:
      return func->res(*this) * value;
    case e_pow: {
      const double a = param0->Eval();
      return std::pow(a, param1->Eval()) * value;
    }
    case e_mul: {
      const double a = param0->Eval();
      return a * param1->Eval() * value;
    }
    case e_div: {
      const double a = param0->Eval();
      return (a / param1->Eval()) * value;
    }
    case e_add: {
      const double a = param0->Eval();
      return (a + param1->Eval()) * value;
    }
    case e_last:
      // The left side is evaluated only for its effects, such as a variable stored by st; its
      // value is dropped.
      if (param0) param0->Eval();
      return param1->Eval() * value;
  }
  ZEL_WRONG_CASE();
}

// ---------------------------------------------------------------------------------------
// Parser

namespace {

// Thrown by TParser::Fail and caught in parse, which makes its text the error text.
struct EParseError {
  std::string text;
};

// A NUL and the bytes of non-ASCII characters are not blanks, whether char is signed or not.
bool IsBlank(char c) {
  return c >= 1 && c <= 32;
}
// Digits do not belong to names, so an identifier registered with a digit in its name cannot be
// reached from an expression.
bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsDecDigit(char c) {
  return c >= '0' && c <= '9';
}

struct TSuffix {
  const char* text;
  int power;  // of ten
};
// Longer texts before their prefixes ("da" before "d").
constexpr TSuffix kSuffixes[] = {
    {"da", 1},        {"y", -24}, {"z", -21}, {"a", -18}, {"f", -15}, {"p", -12}, {"n", -9}, {"u", -6},
    {"\xC2\xB5", -6}, {"m", -3},  {"c", -2},  {"%", -2},  {"d", -1},  {"h", 2},   {"k", 3},  {"K", 3},
    {"M", 6},         {"G", 9},   {"T", 12},  {"P", 15},  {"E", 18},  {"Z", 21},  {"Y", 24},
};

}  // namespace

class Texpression_evaluator::TParser {
 public:
  TParser(Texpression_evaluator& owner, const std::string& text) : Fowner(owner), S(text) {}

  // Expression stops at the first character it cannot use, so anything left over is an error here:
  // "2 3" fails on "3".
  std::unique_ptr<TEvaluator> Whole() {
    std::unique_ptr<TEvaluator> e = Expression();
    SkipBlanks();
    if (pos < S.size()) Fail(fmt::format("Invalid chars '{}' at the end of expression", S.substr(pos)));
    return e;
  }

  // Public because parse reads it after a failure too, to report where the parser stood.
  size_t pos = 0;  // 0-based

 private:
  [[noreturn]] void Fail(std::string text) { throw EParseError{std::move(text)}; }

  bool AtEnd() const { return pos >= S.size(); }
  // Gives NUL past the end, so callers can look at the next character without a bounds check. The
  // text may hold a NUL itself, so only AtEnd tells the end for certain.
  char Ch() const { return pos < S.size() ? S[pos] : '\0'; }
  char ChAt(size_t i) const { return i < S.size() ? S[i] : '\0'; }
  void SkipBlanks() {
    while (pos < S.size() && IsBlank(S[pos])) ++pos;
  }

  std::unique_ptr<TEvaluator> Node(Eexpr_type type, std::unique_ptr<TEvaluator> left,
                                   std::unique_ptr<TEvaluator> right) {
    auto node = std::make_unique<TEvaluator>(&Fowner, type, 1.0, std::move(left), std::move(right));
    // Limits the recursion of Eval and of the destructors. The nesting count cannot do this:
    // 1+1+1+... opens no bracket, yet each operator puts one more level on top of the tree.
    if (node->depth() > MAX_TREE_DEPTH) Fail("Expression too deeply nested");
    return node;
  }

  // Counts open brackets and calls for as long as it lives and so limits the parser's own
  // recursion. When the constructor fails, the destructor does not run and Fnesting stays one too
  // high; this has no effect, as the failure ends the parse and each parse makes its own parser.
  struct TNesting {
    TNesting(TParser& parser) : p(parser) {
      if (++p.Fnesting > MAX_NESTING) p.Fail("Expression too deeply nested");
    }
    ~TNesting() { --p.Fnesting; }
    TParser& p;
  };

  std::unique_ptr<TEvaluator> Expression() {
    std::unique_ptr<TEvaluator> e = Sum();
    for (;;) {
      SkipBlanks();
      if (Ch() != ';' || AtEnd()) return e;
      ++pos;
      // Groups to the left. A semicolon needs an expression after it: "1;" fails because the end
      // was found.
      e = Node(e_last, std::move(e), Sum());
    }
  }

  // The sign of a term belongs to it: a - b is a + (-b).
  std::unique_ptr<TEvaluator> Sum() {
    std::unique_ptr<TEvaluator> e = Product();
    for (;;) {
      SkipBlanks();
      if (AtEnd() || (Ch() != '+' && Ch() != '-')) return e;
      // The sign is not skipped here, because Primary must read it: 5 - 2 * 3 becomes 5 + ((-2) *
      // 3) = -1.
      e = Node(e_add, std::move(e), Product());
    }
  }

  // Groups to the left, so 8/4/2 is 1. The right operand may carry its own sign: 2*-3 is -6.
  std::unique_ptr<TEvaluator> Product() {
    std::unique_ptr<TEvaluator> e = Power();
    for (;;) {
      SkipBlanks();
      if (AtEnd() || (Ch() != '*' && Ch() != '/')) return e;
      const Eexpr_type type = Ch() == '*' ? e_mul : e_div;
      ++pos;
      e = Node(type, std::move(e), Power());
    }
  }

  // Groups to the left: a^b^c is (a^b)^c.
  std::unique_ptr<TEvaluator> Power() {
    // Primary takes the signs, so they bind tighter than the power: -2^2 is (-2)^2 = 4, and 2^-1
    // is 0.5.
    std::unique_ptr<TEvaluator> e = Primary();
    for (;;) {
      SkipBlanks();
      if (AtEnd() || Ch() != '^') return e;
      ++pos;
      e = Node(e_pow, std::move(e), Primary());
    }
  }

  std::unique_ptr<TEvaluator> Primary() {
    double sign = 1;
    for (;;) {
      SkipBlanks();
      if (AtEnd()) break;
      if (Ch() == '+') {
        ++pos;
      } else if (Ch() == '-') {
        sign = -sign;
        ++pos;
      } else {
        break;
      }
    }
    if (AtEnd()) Fail("Expression expected, but end found");
    if (Ch() == ')') Fail("Expression expected but ')' found");
    if (Ch() == '(') {
      TNesting nest(*this);
      ++pos;
      std::unique_ptr<TEvaluator> e = Expression();
      ExpectClose();
      // Works for any kind of node, since Eval multiplies each result by value. It multiplies and
      // does not assign, because the inner expression may have a sign already: -(-3) is 3.
      e->value *= sign;
      return e;
    }
    double number;
    if (Number(number)) return std::make_unique<TEvaluator>(&Fowner, e_value, number * sign, nullptr);
    if (IsIdentChar(Ch())) return Identifier(sign);
    Fail("Expression expected");
  }

  void ExpectClose() {
    SkipBlanks();
    if (AtEnd()) Fail("')' expected, but end found");
    if (Ch() != ')') Fail(fmt::format("')' expected, but '{}' found", Ch()));
    ++pos;
  }

  // Reads a name and, for a function with parameters, its arguments in brackets. The function is
  // bound now, not at evaluation, so an unknown name fails the parse.
  std::unique_ptr<TEvaluator> Identifier(double sign) {
    const size_t start = pos;
    while (!AtEnd() && IsIdentChar(Ch())) ++pos;
    const std::string name = S.substr(start, pos - start);
    std::shared_ptr<TIdent_Func> f = Fowner.FindIdent(name);
    if (!f) Fail(fmt::format("Undeclared identifier: '{}'", name));
    SkipBlanks();
    const int n = f->param_count;
    if (n == 0) {
      if (Ch() == '(' && !AtEnd()) Fail("Missing operator or semicolon");
      return std::make_unique<TEvaluator>(&Fowner, e_ident, sign, f);
    }
    const std::string tooFew = fmt::format("Not enough actual parameters ({})", n);
    if (AtEnd() || Ch() != '(') Fail(tooFew);
    TNesting nest(*this);
    ++pos;
    std::unique_ptr<TEvaluator> arg0 = Expression(), arg1;
    if (n >= 2) {
      SkipBlanks();
      if (AtEnd() || Ch() != ',') Fail(tooFew);
      ++pos;
      arg1 = Expression();
    }
    // Also catches surplus arguments: after the last one expected, a further comma is reported as
    // found in place of the bracket.
    ExpectClose();
    // Made over its arguments, so that the node counts their depth: evaluation and release
    // recurse through arguments as through operands.
    std::unique_ptr<TEvaluator> node = Node(e_ident, std::move(arg0), std::move(arg1));
    // Node sets the factor 1 and no function; both must be filled in before the node can be
    // evaluated.
    node->value = sign;
    node->func = std::move(f);
    return node;
  }

  // Decimal or hexadecimal digits with an optional fraction, then an optional decimal
  // exponent (decimal numbers only), SI or binary suffix and "B" for bits.
  bool Number(double& out) {
    const size_t start = pos;
    double v = 0;
    bool ok = false;
    const bool dollar = Ch() == '$';
    if (dollar || (Ch() == '0' && (ChAt(pos + 1) == 'x' || ChAt(pos + 1) == 'X'))) {
      pos += dollar ? 1 : 2;
      ok = HexNumber(v);
      if (!ok) pos = start;
    }
    // "0x" without a hexadecimal digit is the number 0 followed by whatever comes next.
    if (!ok && !dollar) ok = DecimalNumber(v);
    if (!ok) {
      pos = start;
      return false;
    }
    v = ApplySuffix(v);
    // Comes after the suffix, so "2KiB" is 2 * 1024 * 8 = 16384.
    if (Ch() == 'B' && !AtEnd()) {
      ++pos;
      v *= 8;
    }
    out = v;
    return true;
  }

  // Letters that are hexadecimal digits are taken as digits before any suffix is looked for: 0x1B
  // is 27. Digits on either side of the point suffice, so $.8 is 0.5.
  bool HexNumber(double& v) {
    v = 0;
    int digits = 0;
    for (int d; (d = HexDigitValue(Ch())) >= 0 && !AtEnd(); ++pos, ++digits) v = v * 16 + d;
    if (Ch() == '.' && !AtEnd()) {
      ++pos;
      double weight = 1.0 / 16;
      for (int d; (d = HexDigitValue(Ch())) >= 0 && !AtEnd(); ++pos, ++digits, weight /= 16) v += d * weight;
    }
    return digits > 0;
  }

  // Collects the digits in text and leaves the conversion to from_chars, which rounds correctly.
  // magnitude is kept alongside: 123 has 3, 0.1 has 0 and 0.001 has -2.
  bool DecimalNumber(double& v) {
    std::string text;  // canonical digits for from_chars, which ignores the locale
    int digits = 0;
    int magnitude = 0;  // decimal order of the first non-zero digit, for out-of-range results
    bool nonzero = false;
    while (IsDecDigit(Ch())) {
      if (Ch() != '0' && !nonzero) nonzero = true;
      if (nonzero) ++magnitude;
      text += S[pos++];
      ++digits;
    }
    if (text.empty()) text.push_back('0');
    if (Ch() == '.') {
      text += S[pos++];
      while (IsDecDigit(Ch())) {
        if (!nonzero) {
          if (Ch() != '0')
            nonzero = true;
          else
            --magnitude;
        }
        text += S[pos++];
        ++digits;
      }
    }
    // A lone point is no number; Number puts pos back.
    if (digits == 0) return false;
    // An exponent only where a digit follows, so that "2E" stays two exa.
    if (Ch() == 'e' || Ch() == 'E') {
      const size_t e = pos + 1;
      const size_t d = (ChAt(e) == '+' || ChAt(e) == '-') ? e + 1 : e;
      if (IsDecDigit(ChAt(d))) {
        text += 'e';
        if (ChAt(e) == '-') text += '-';
        pos = d;
        long long exponent = 0;
        while (IsDecDigit(Ch())) {
          // The cap keeps a very long exponent from overflowing. It touches only magnitude, of
          // which just the sign matters; text gets all the digits.
          exponent = std::min<long long>(exponent * 10 + (Ch() - '0'), 100000);
          text += S[pos++];
        }
        magnitude += static_cast<int>(ChAt(e) == '-' ? -exponent : exponent);
      }
    }
    // from_chars leaves v unchanged when the result is out of range, so magnitude has to tell too
    // large from too small: 1e400 has 401 and becomes infinity, 1e-400 has -399 and becomes 0.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec == std::errc::result_out_of_range)
      v = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    else if (r.ec != std::errc())
      return false;
    return true;
  }

  // Takes at most one suffix, which must follow the number directly and in the right case: 5k is
  // 5000, 5Ki is 5120, 5m is 0.005 and 50% is 0.5.
  double ApplySuffix(double v) {
    if (AtEnd()) return v;
    for (const TSuffix& s : kSuffixes) {
      const std::string_view t(s.text);
      if (S.compare(pos, t.size(), t) != 0) continue;
      pos += t.size();
      if (Ch() == 'i' && !AtEnd()) {
        ++pos;
        // 2^(power / 0.3), computed so that Ki, Mi, Gi ... are exact powers of two.
        return v * std::exp2(s.power * 10.0 / 3.0);
      }
      // Powers of ten up to 10^22 are exact, so dividing rounds once where multiplying by
      // an inexact 10^-n would round twice.
      return s.power < 0 ? v / std::pow(10.0, -s.power) : v * std::pow(10.0, s.power);
    }
    return v;
  }

  Texpression_evaluator& Fowner;
  // A reference, so the text must outlive the parser; parse passes its own copy, Fparsed_string.
  const std::string& S;
  int Fnesting = 0;
};

// ---------------------------------------------------------------------------------------
// The evaluator

Texpression_evaluator::Texpression_evaluator() {
  AddBuiltIn();
}

Texpression_evaluator::~Texpression_evaluator() {
  Clear(false);
}

// Drops the tree and all identifiers, those added by the caller included. Without the built-ins,
// numbers and operators still work, but even pi is undeclared.
void Texpression_evaluator::Clear(bool keep_builtin) {
  root.reset();
  Idents.clear();
  if (keep_builtin) AddBuiltIn();
}

bool Texpression_evaluator::NamesEqual(const std::string& a, const std::string& b) const {
  return FCaseSensitive ? a == b : SameTextAscii(a, b);
}

// Must agree with NamesEqual: two names are equal exactly when neither is less. Otherwise the
// binary search would miss entries or add them twice.
bool Texpression_evaluator::NameLess(const std::string& a, const std::string& b) const {
  if (FCaseSensitive) return a < b;
  return AsciiLowerCase(a) < AsciiLowerCase(b);
}

// The index of the first entry not less than name, or the list's size when there is none. Relies
// on Idents being sorted by the case rule now in force.
size_t Texpression_evaluator::LowerBound(const std::string& name) const {
  auto it =
      std::lower_bound(Idents.begin(), Idents.end(), name,
                       [this](const auto& entry, const std::string& n) { return NameLess(entry.first, n); });
  return static_cast<size_t>(it - Idents.begin());
}

void Texpression_evaluator::SetCaseSensitive(bool value) {
  if (value == FCaseSensitive) return;
  FCaseSensitive = value;
  // The order depends on the case rule ("B" comes before "a" only when case counts), so the list
  // must be sorted again before the next search. Names that differ only in case all stay; once
  // case is ignored, FindIdent gives the first, "Rate" before "rate".
  std::stable_sort(Idents.begin(), Idents.end(),
                   [this](const auto& a, const auto& b) { return NameLess(a.first, b.first); });
}

std::shared_ptr<TIdent_Func> Texpression_evaluator::FindIdent(const std::string& name) const {
  const size_t i = LowerBound(name);
  if (i < Idents.size() && NamesEqual(Idents[i].first, name)) return Idents[i].second;
  return nullptr;
}

// Adds the function or replaces the one of an equal name, whose first spelling stays. The index
// returned holds only until another name is inserted before it or the list is sorted anew.
int Texpression_evaluator::AddIdent(const std::string& name, std::shared_ptr<TIdent_Func> func) {
  const size_t i = LowerBound(name);
  if (i < Idents.size() && NamesEqual(Idents[i].first, name))
    Idents[i].second = std::move(func);  // trees already parsed keep the old function
  else
    Idents.insert(Idents.begin() + static_cast<std::ptrdiff_t>(i), {name, std::move(func)});
  return static_cast<int>(i);
}

int Texpression_evaluator::AddConstant(const std::string& name, double constant) {
  return AddIdent(name, std::make_shared<Tident_const>(constant));
}

int Texpression_evaluator::Addspfunc(const std::string& name, std::function<double(double)> routine) {
  return AddIdent(name, std::make_shared<TIdent_spfunc>(std::move(routine)));
}

int Texpression_evaluator::Addspfunc(const std::string& name, std::function<double(double, void*)> routine) {
  return AddIdent(name, std::make_shared<Tident_spofunc>(std::move(routine)));
}

int Texpression_evaluator::Adddpfunc(const std::string& name, std::function<double(double, double)> routine) {
  return AddIdent(name, std::make_shared<TIdent_dpfunc>(std::move(routine)));
}

int Texpression_evaluator::Adddpfunc(const std::string& name,
                                     std::function<double(double, double, void*)> routine) {
  return AddIdent(name, std::make_shared<Tident_dpofunc>(std::move(routine)));
}

void Texpression_evaluator::AddBuiltIn() {
  AddConstant("pi", std::numbers::pi);
  AddConstant("e", std::numbers::e);
  AddConstant("nan", kNaN);

  using F1 = double (*)(double);
  // Lambdas, because the std functions are overloaded and their addresses are not meant to be
  // taken. "log" is the decimal logarithm, "ln" the natural one.
  const std::pair<const char*, F1> plain[] = {
      {"sinh", [](double x) { return std::sinh(x); }},   {"cosh", [](double x) { return std::cosh(x); }},
      {"tanh", [](double x) { return std::tanh(x); }},   {"asin", [](double x) { return std::asin(x); }},
      {"acos", [](double x) { return std::acos(x); }},   {"atanh", [](double x) { return std::atanh(x); }},
      {"asinh", [](double x) { return std::asinh(x); }}, {"acosh", [](double x) { return std::acosh(x); }},
      {"log", [](double x) { return std::log10(x); }},   {"ln", [](double x) { return std::log(x); }},
  };
  for (const auto& [name, f] : plain) Addspfunc(name, std::function<double(double)>(f));

  using FE = long double (*)(long double);
  const std::pair<const char*, FE> extended[] = {
      {"sin", [](long double x) { return std::sin(x); }},
      {"cos", [](long double x) { return std::cos(x); }},
      {"tan", [](long double x) { return std::tan(x); }},
      {"atan", [](long double x) { return std::atan(x); }},
      {"sqrt", [](long double x) { return std::sqrt(x); }},
      {"exp", [](long double x) { return std::exp(x); }},
  };
  for (const auto& [name, f] : extended) AddIdent(name, std::make_shared<TIdent_spefunc>(f));

  using F2 = double (*)(double, double);
  // logn takes the base first: logn(2, 8) is 3. In max and min a comparison with NaN fails and
  // gives b, so max(nan, 1) is 1 but max(1, nan) is NaN.
  const std::pair<const char*, F2> twoArgs[] = {
      {"max", [](double a, double b) { return a > b ? a : b; }},
      {"min", [](double a, double b) { return a < b ? a : b; }},
      {"logn", [](double base, double x) { return std::log(x) / std::log(base); }},
  };
  for (const auto& [name, f] : twoArgs) Adddpfunc(name, std::function<double(double, double)>(f));

  // One object per function serves every tree that uses it, so these classes must not keep
  // anything between calls.
  const std::pair<const char*, std::shared_ptr<TIdent_Func>> own[] = {
      {"ceil", std::make_shared<Tident_ceil>()},       {"floor", std::make_shared<Tident_floor>()},
      {"round", std::make_shared<Tident_round>()},     {"random", std::make_shared<Tident_random>()},
      {"randg", std::make_shared<Tident_randg>()},     {"abs", std::make_shared<Tident_abs>()},
      {"squish", std::make_shared<Tident_squish>()},   {"gauss", std::make_shared<Tident_gauss>()},
      {"mod", std::make_shared<Tident_mod>()},         {"eq", std::make_shared<Tident_eq>()},
      {"gte", std::make_shared<Tident_gte>()},         {"gt", std::make_shared<Tident_gt>()},
      {"lte", std::make_shared<Tident_lte>()},         {"lt", std::make_shared<Tident_lt>()},
      {"ld", std::make_shared<Tident_ld>()},           {"st", std::make_shared<Tident_st>()},
      {"fib", std::make_shared<Tident_fib>()},         {"isnan", std::make_shared<Tident_isnan>()},
      {"while", std::make_shared<Tident_while>()},     {"for", std::make_shared<Tident_for>()},
      {"loopvar", std::make_shared<Tident_loopvar>()},
  };
  for (const auto& [name, f] : own) AddIdent(name, f);
}

// Drops the old tree first, so a failed parse leaves none to evaluate. An empty text returns false
// without an error text; one of blanks alone fails with a message.
bool Texpression_evaluator::parse(const std::string& S) {
  root.reset();
  Fparsed_string = S;
  Fchar_pos = 1;
  Ferror_text.clear();
  if (S.empty()) return false;
  TParser parser(*this, Fparsed_string);
  try {
    root = parser.Whole();
  } catch (EParseError& e) {
    Ferror_text = std::move(e.text);
  }
  // Turns the 0-based offset into a 1-based position, clamped so that it fits an int. "1+" fails
  // at its end, offset 2, and reports 3.
  Fchar_pos = static_cast<int>(std::min<size_t>(parser.pos, INT32_MAX - 1)) + 1;
  return root != nullptr;
}

// One count for all loops of an evaluation: a loop of 1000 passes inside another of 1000 counts
// 1001000.
void Texpression_evaluator::CountLoopIteration() {
  if (++FIterations > LOOP_LIMIT) throw ELoopLimit{};
}

void Texpression_evaluator::StepLimitReached() {
  throw EStepLimit{};
}

double Texpression_evaluator::eval() {
  // Returns before the error text is cleared, so the message of a failed parse survives a call of
  // eval.
  if (!root) return kNaN;
  // The variables start at 0 each time, so evaluating the same tree again does not see the values
  // stored before.
  std::fill(std::begin(variables), std::end(variables), 0.0);
  FIterations = 0;
  FSteps = 0;
  Ferror_text.clear();
  try {
    return root->Eval();
  } catch (const ELoopLimit&) {
    Ferror_text = fmt::format("Loop stopped after {} iterations", LOOP_LIMIT);
  } catch (const EStepLimit&) {
    Ferror_text = fmt::format("Evaluation stopped after {} steps", STEP_LIMIT);
  }
  // NaN can be an ordinary result as well; only a non-empty error text shows that a limit stopped
  // the evaluation.
  return kNaN;
}

// def stands in for a text that does not parse or an evaluation that was stopped. A NaN or
// infinity the expression itself yields is returned as it is. Each call builds an evaluator with
// all its built-ins, so for repeated evaluation keep one and call eval.
double EvalFloat(const std::string& text, double def) {
  Texpression_evaluator ev;
  if (!ev.parse(text)) return def;
  const double v = ev.eval();
  return ev.error_text().empty() ? v : def;
}

// Rounds halves to even: "2.5" gives 2 and "3.5" gives 4. Unlike EvalFloat, it gives def for NaN
// and infinity too. The calculation runs in double, so whole numbers beyond 2^53 may be rounded:
// "9007199254740993" gives 9007199254740992.
int64_t EvalInt(const std::string& text, int64_t def) {
  Texpression_evaluator ev;
  if (!ev.parse(text)) return def;
  const double v = std::nearbyint(ev.eval());
  if (!ev.error_text().empty() || !std::isfinite(v)) return def;
  // 2^63 itself does not fit; every double below it does.
  if (v < -9223372036854775808.0 || v >= 9223372036854775808.0) return def;
  return static_cast<int64_t>(v);
}

}  // namespace zel
