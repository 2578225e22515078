/*
 * Checks the expression evaluator by parsing short texts and comparing the value or the error text
 * that comes out. Tables of cases go through one helper, which gives each case its own evaluator,
 * so stored variables and errors cannot leak between rows. The later tests keep one evaluator over
 * several calls, because they check what survives: trees replaced by a new parse, variables and
 * limits reset for each evaluation, names added or cleared. EvalInt and EvalFloat are tested as
 * one-call forms that return the caller's default when no usable number results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "foundation/expression_evaluator.h"

namespace zel {
namespace {

// As an expected value this works as a marker: NaN compares unequal even to itself, so ExpectCase
// tests for it with isnan instead of comparing.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// One row of a table. When error is non-empty the value is never looked at, which is why the error
// rows carry a plain 0. The error must point to a string, not be null, since its first character
// is read to choose the branch.
struct TEvalCase {
  const char* text;
  double value;       // NaN: the result must be NaN
  const char* error;  // non-empty: parse must fail with this text
};

// Runs one row on a fresh evaluator. A failing row must also evaluate to NaN, so a caller that
// ignores the result of parse still gets no number. A passing row compares with EXPECT_DOUBLE_EQ,
// which allows a few units in the last place, enough for results such as atan(1)*4.
void ExpectCase(const TEvalCase& c) {
  SCOPED_TRACE(c.text);
  Texpression_evaluator ev;
  const bool parsed = ev.parse(c.text);
  if (*c.error) {
    EXPECT_FALSE(parsed);
    EXPECT_EQ(ev.error_text(), c.error);
    EXPECT_TRUE(std::isnan(ev.eval())) << "a failed parse leaves no tree";
    return;
  }
  // ASSERT leaves the helper here, so eval is not judged on a text that was refused.
  ASSERT_TRUE(parsed) << ev.error_text();
  EXPECT_EQ(ev.error_text(), "");
  const double v = ev.eval();
  if (std::isnan(c.value))
    EXPECT_TRUE(std::isnan(v)) << v;
  else
    EXPECT_DOUBLE_EQ(v, c.value);
  // Checked again after eval because evaluation can set an error text of its own, as the loop
  // limits do.
  EXPECT_EQ(ev.error_text(), "");
}

TEST(ExpressionEvaluator, OperatorsNumbersAndSuffixes) {
  // Suffixes multiply and can be stacked: 1MiB is 1 * 1048576 * 8 = 8388608, with B standing for
  // eight. An exponent comes before a suffix, so 1E+2k is 100 * 1000. Hexadecimal numbers take
  // fractions and suffixes too: 0x1.8 is 1 + 8/16 = 1.5 and $10k is 16 * 1000. Grouping powers to
  // the left makes 2^3^2 equal 8^2 = 64, not 2^9.
  const TEvalCase cases[] = {
      {"1+2*3", 7, ""},         {"2^3^2", 64, ""},  // powers group to the left
      {"-(2+3)", -5, ""},       {"10-2-3", 5, ""},
      {"  7  ", 7, ""},         {"1;2;3", 3, ""},
      {"2 * -3", -6, ""},       {"- -3", 3, ""},
      {"2^-1", 0.5, ""},        {"-2^2", 4, ""},  // the sign belongs to the number
      {"7/2", 3.5, ""},         {"1/0", Inf, ""},
      {"4K", 4000, ""},         {"4k", 4000, ""},
      {"4Ki", 4096, ""},        {"1MiB", 8388608, ""},
      {"1KiB", 8192, ""},       {"1B", 8, ""},
      {"50%", 0.5, ""},         {"3m", 0.003, ""},
      {"1da", 10, ""},          {"1d", 0.1, ""},
      {"1h", 100, ""},          {"2G", 2e9, ""},
      {"1\xC2\xB5", 1e-6, ""},  {"1u", 1e-6, ""},
      {"1Y", 1e24, ""},         {"1y", 1e-24, ""},
      {"1E", 1e18, ""},  // no digit follows: the exa suffix
      {"1E-5", 1e-5, ""},       {"1e-5", 1e-5, ""},
      {"2.5e3", 2500, ""},      {"1E+2k", 1e5, ""},
      {"1e400", Inf, ""},       {"1e-400", 0, ""},
      {".5", 0.5, ""},          {"1.", 1, ""},
      {"$1F", 31, ""},          {"0x1F", 31, ""},
      {"0X1f", 31, ""},         {"0x1.8", 1.5, ""},
      {"$10k", 16000, ""},      {"0.1+0.2", 0.1 + 0.2, ""},
      {"123.456", 123.456, ""},
  };
  for (const TEvalCase& c : cases) ExpectCase(c);
}

TEST(ExpressionEvaluator, BuiltIns) {
  // The height of the standard normal curve at 0; at 1 the curve has fallen by the factor
  // exp(-0.5).
  const double gauss0 = 1 / std::sqrt(2 * std::numbers::pi);
  // Rules worth keeping in mind: round takes halves to the even neighbour, and mod takes the sign
  // of the divisor, so mod(-7, 3) is -7 + 9 = 2 and mod(7, -3) is 7 - 9 = -2. A loop returns the
  // last value of its body, or NaN when the body never ran. The inner loop puts loopvar back
  // before the outer one reads it: the last round of the nested row gives 2 + 3 = 5.
  const TEvalCase cases[] = {
      {"pi", std::numbers::pi, ""},
      {"PI", std::numbers::pi, ""},  // names ignore case by default
      {"e", std::numbers::e, ""},
      {"nan", NaN, ""},
      {"sin(pi/2)", 1, ""},
      {"cos(0)", 1, ""},
      {"atan(1)*4", std::numbers::pi, ""},
      {"sqrt(16)", 4, ""},
      {"exp(1)", std::numbers::e, ""},
      {"sinh(0)+cosh(0)+tanh(0)", 1, ""},
      {"asin(1)*2", std::numbers::pi, ""},
      {"acos(1)", 0, ""},
      {"atanh(0)+asinh(0)+acosh(1)", 0, ""},
      {"log(1000)", 3, ""},
      {"ln(e)", 1, ""},
      {"logn(2, 1024)", 10, ""},
      {"max(1, 2)", 2, ""},
      {"min(1, 2)", 1, ""},
      {"-max(1, 2)", -2, ""},
      {"ceil(1.2)", 2, ""},
      {"floor(-1.2)", -2, ""},
      {"ceil(nan)", NaN, ""},
      {"floor(1e300)", 1e300, ""},
      {"round(2.5)", 2, ""},
      {"round(3.5)", 4, ""},
      {"round(-2.5)", -2, ""},
      {"round(1e300)", 1e300, ""},
      {"abs(-3)", 3, ""},
      {"squish(0)", 0.5, ""},
      {"gauss(0)", gauss0, ""},
      {"gauss(1)", gauss0 * std::exp(-0.5), ""},
      {"mod(7, 3)", 1, ""},
      {"mod(-7, 3)", 2, ""},
      {"mod(7, -3)", -2, ""},
      {"eq(2, 2)", 1, ""},
      {"eq(2, 3)", 0, ""},
      {"eq(nan, nan)", 0, ""},
      {"eq(nan, 1)", 0, ""},
      {"gte(2, 2)", 1, ""},
      {"gte(nan, 1)", 0, ""},
      {"gt(3, 2)", 1, ""},
      {"lte(2, 2)", 1, ""},
      {"lt(1, 2)", 1, ""},
      {"lt(2, 2)", 0, ""},
      {"lt(nan, 2)", 0, ""},
      {"isnan(nan)", 1, ""},
      {"isnan(1)", 0, ""},
      {"st(0, 5); ld(0)*2", 10, ""},
      {"st(15, 7); ld(20)", 7, ""},  // indices clamp to 0..15
      {"st(-3, 4); ld(0)", 4, ""},
      {"st(1, 4); st(2, ld(1)+1); ld(2)", 5, ""},
      {"ld(nan)", NaN, ""},
      {"st(nan, 3)", 3, ""},
      {"fib(0)", 0, ""},
      {"fib(2)", 1, ""},
      {"fib(10)", 55, ""},
      {"fib(20)", 6765, ""},
      {"fib(50)", 12586269025.0, ""},
      {"fib(nan)", NaN, ""},
      {"fib(1e308)", Inf, ""},
      {"randg(5, 0)", 5, ""},
      {"random(0)", 0, ""},
      {"random(0.5)", 0, ""},  // ceil(0.5) = 1: only 0
      {"random(nan)", NaN, ""},
      {"for(5, loopvar)", 5, ""},
      {"for(3.9, loopvar)", 3, ""},
      {"for(0, 1)", NaN, ""},
      {"for(nan, 1)", NaN, ""},
      {"for(4, st(1, ld(1)+loopvar)); ld(1)", 10, ""},
      {"for(3, for(2, loopvar)+loopvar)", 5, ""},
      {"for(2, 0); loopvar", 0, ""},  // restored afterwards
      {"while(0, 1)", NaN, ""},
      {"while(nan, 1)", NaN, ""},
      {"st(0, 3); while(ld(0), st(0, ld(0)-1)*10)", 0, ""},
  };
  for (const TEvalCase& c : cases) ExpectCase(c);
}

TEST(ExpressionEvaluator, ErrorTexts) {
  // The parser reports the first thing it cannot use, so the texts depend on how far it got. In
  // "0xZ" the 0 is taken as a complete number and 'xZ' is left over; in "2e" no digit follows the
  // e, so the number ends at 2. A call short of arguments names the count the function needs, even
  // when the closing parenthesis is missing as well.
  const TEvalCase cases[] = {
      {"1+2)", 0, "Invalid chars ')' at the end of expression"},
      {"1 2", 0, "Invalid chars '2' at the end of expression"},
      {"foo(1)", 0, "Undeclared identifier: 'foo'"},
      {"1+foo", 0, "Undeclared identifier: 'foo'"},
      {"max(1)", 0, "Not enough actual parameters (2)"},
      {"max(1", 0, "Not enough actual parameters (2)"},
      {"max", 0, "Not enough actual parameters (2)"},
      {"abs", 0, "Not enough actual parameters (1)"},
      {"pi(1)", 0, "Missing operator or semicolon"},
      {"pi (1)", 0, "Missing operator or semicolon"},
      {"()", 0, "Expression expected but ')' found"},
      {"abs()", 0, "Expression expected but ')' found"},
      {"1+", 0, "Expression expected, but end found"},
      {"1;", 0, "Expression expected, but end found"},
      {"   ", 0, "Expression expected, but end found"},
      {"-", 0, "Expression expected, but end found"},
      {"(1 2)", 0, "')' expected, but '2' found"},
      {"max(1, 2, 3)", 0, "')' expected, but ',' found"},
      {"(1", 0, "')' expected, but end found"},
      {"*3", 0, "Expression expected"},
      {"1+*", 0, "Expression expected"},
      {".", 0, "Expression expected"},
      {"$", 0, "Expression expected"},
      {"0xZ", 0, "Invalid chars 'xZ' at the end of expression"},
      {"2e", 0, "Invalid chars 'e' at the end of expression"},
  };
  for (const TEvalCase& c : cases) ExpectCase(c);
}

// Empty text is the one failure here that gives no message. The first parse leaves an error and
// the later one leaves a tree, so the test can tell that an empty parse wipes both.
TEST(ExpressionEvaluator, EmptyTextFailsWithoutErrorText) {
  Texpression_evaluator ev;
  EXPECT_FALSE(ev.parse("1+"));
  EXPECT_FALSE(ev.parse(""));
  EXPECT_EQ(ev.error_text(), "");  // the previous error is gone
  ASSERT_TRUE(ev.parse("1+1"));
  EXPECT_FALSE(ev.parse(""));
  EXPECT_TRUE(std::isnan(ev.eval())) << "the previous tree is gone";
}

TEST(ExpressionEvaluator, DeepNestingIsRefusedNotAStackOverflow) {
  // Three different ways to get deep: nested parentheses, a long run of additions whose tree grows
  // with every operator, and calls whose arguments hold such runs.
  const std::string parens = std::string(100000, '(') + "1" + std::string(100000, ')');
  std::string chain = "1";
  for (int i = 0; i < 100000; ++i) chain += "+1";
  // Arguments count too: each call holds a chain just short of the limit, and calls nest
  // within the limit on nesting, so only the depth through the arguments gives it away.
  std::string calls = "1";
  // Each round wraps the text so far in a call and adds 3990 additions outside it. After 100
  // rounds the calls are only 100 deep, but the path through the arguments is about 399000 levels.
  for (int i = 0; i < 100; ++i) {
    calls = (i % 2 ? "abs(" : "max(0, ") + calls + ")";
    for (int k = 0; k < 3990; ++k) calls += "+1";
  }
  for (const std::string& text : {parens, chain, calls}) {
    Texpression_evaluator ev;
    EXPECT_FALSE(ev.parse(text));
    EXPECT_EQ(ev.error_text(), "Expression too deeply nested");
  }
  // Ordinary depths are untouched.
  Texpression_evaluator ev;
  // The first 2001 characters of the chain are a 1 followed by 1000 times "+1", so they sum to
  // 1001; with the 2 in parentheses that makes 1003.
  ASSERT_TRUE(ev.parse(std::string(200, '(') + "2" + std::string(200, ')') + "+" + chain.substr(0, 2001)));
  EXPECT_EQ(ev.eval(), 1003);
  // Each piece of 3001 characters sums to 1501. The two calls stand side by side, so their depths
  // must not be added together: 1501 + 1501 = 3002.
  ASSERT_TRUE(ev.parse("abs(" + chain.substr(0, 3001) + ")+max(0, " + chain.substr(0, 3001) + ")"));
  EXPECT_EQ(ev.eval(), 3002);
}

TEST(ExpressionEvaluator, RunawayLoopsStopAtTheIterationLimit) {
  // In the nested text neither loop passes the limit alone, but together they ask for 2000 * 2000
  // = 4000000 rounds, so the count has to be shared by all loops of one evaluation.
  for (const char* text : {"while(1, 0)", "for(1e300, 1)", "for(2000, for(2000, 1))"}) {
    SCOPED_TRACE(text);
    Texpression_evaluator ev;
    ASSERT_TRUE(ev.parse(text));
    EXPECT_TRUE(std::isnan(ev.eval()));
    EXPECT_EQ(ev.error_text(), "Loop stopped after 1000000 iterations");
    EXPECT_EQ(ev.loopvar, 0) << "the loop variable is restored when a loop is stopped";
    // A stopped loop gives NaN, which EvalFloat turns into the default handed to it.
    EXPECT_EQ(EvalFloat(text, -1), -1);
  }
  // The limit counts per evaluation: a loop just under it runs every time.
  Texpression_evaluator ev;
  // Exactly the limit is still allowed. The second eval of the same tree would stop at once if the
  // count were not started afresh.
  ASSERT_TRUE(ev.parse("for(1000000, loopvar)"));
  EXPECT_EQ(ev.eval(), 1000000);
  EXPECT_EQ(ev.eval(), 1000000);
  EXPECT_EQ(ev.error_text(), "");

  // Few iterations over much work stop at the step limit: these ran for tens of seconds.
  std::string sum = "1";
  for (int i = 0; i < 3000; ++i) sum += "+1";
  // Both loops ask for 1e6 rounds, which the iteration limit allows, so only the step limit can
  // stop them. The sum alone would need about 3000 additions per round, or some 3e9 in all.
  for (const std::string& text : {"for(1e6, " + sum + ")", std::string("for(1e6, fib(1476))")}) {
    SCOPED_TRACE(text.substr(0, 20));
    ASSERT_TRUE(ev.parse(text));
    EXPECT_TRUE(std::isnan(ev.eval()));
    EXPECT_EQ(ev.error_text(), "Evaluation stopped after 50000000 steps");
    EXPECT_EQ(EvalFloat(text, -1), -1);
  }
  // Ordinary loops stay well inside it.
  ASSERT_TRUE(ev.parse("for(900000, st(1, ld(1) + 1)); for(1000, fib(1476)); ld(1)"));
  // The two loops make 900000 + 1000 = 901000 rounds together, below the shared limit. Variable 1
  // counts the rounds of the first loop only.
  EXPECT_EQ(ev.eval(), 900000);
  EXPECT_EQ(ev.error_text(), "");
}

TEST(ExpressionEvaluator, VariablesStartAtZeroOnEveryEval) {
  Texpression_evaluator ev;
  // If variable 3 kept its value between evaluations, the second eval would return 2.
  ASSERT_TRUE(ev.parse("st(3, ld(3)+1)"));
  EXPECT_EQ(ev.eval(), 1);
  EXPECT_EQ(ev.eval(), 1);
}

TEST(ExpressionEvaluator, RandomStaysInItsRange) {
  Texpression_evaluator ev;
  // The bound is rounded up first: ceil(9.2) = 10 gives the whole numbers 0 to 9.
  ASSERT_TRUE(ev.parse("random(9.2)"));  // 0 .. 9
  bool seen[10] = {};
  // With 2000 draws from ten values, the chance that one of them never turns up is negligible, so
  // the check after the loop does not fail by bad luck.
  for (int i = 0; i < 2000; ++i) {
    const double v = ev.eval();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 9);
    ASSERT_EQ(v, std::floor(v));
    // The ASSERTs above keep this index inside the array, as they leave the test on any value
    // outside 0 to 9.
    seen[static_cast<int>(v)] = true;
  }
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(seen[i]) << i;
}

TEST(ExpressionEvaluator, EvalIntRoundsHalvesToEvenAndGuardsConversions) {
  // The default -7 stands for every case without a usable integer: NaN, infinities, a failed
  // parse, empty text, a stopped loop and values outside int64_t. The range ends near 9.22e18, so
  // 9.3e18 is refused while -9.2e18 still converts.
  const struct {
    const char* text;
    int64_t expected;
  } cases[] = {
      {"2.5", 2},
      {"3.5", 4},
      {"-2.5", -2},
      {"5*1024", 5120},
      {"2M", 2000000},
      {"nan", -7},
      {"1/0", -7},
      {"-1/0", -7},
      {"1e30", -7},
      {"9.3e18", -7},
      {"-9.2e18", -9200000000000000000LL},
      {"junk", -7},
      {"", -7},
      {"while(1, 0)", -7},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalInt(c.text, -7), c.expected) << c.text;
  EXPECT_EQ(EvalFloat("1+", 2.25), 2.25);
  EXPECT_EQ(EvalFloat("1.5k", 2.25), 1500);
}

TEST(ExpressionEvaluator, CaseSensitiveNames) {
  Texpression_evaluator ev;
  ev.SetCaseSensitive(true);
  EXPECT_FALSE(ev.parse("PI"));
  EXPECT_EQ(ev.error_text(), "Undeclared identifier: 'PI'");
  ASSERT_TRUE(ev.parse("pi"));
  // While case counts, PI and pi are two separate names, so the sum below is 3 plus the built-in
  // value.
  ev.AddConstant("PI", 3);
  ASSERT_TRUE(ev.parse("PI + pi"));
  EXPECT_DOUBLE_EQ(ev.eval(), 3 + std::numbers::pi);
  ev.SetCaseSensitive(false);
  ASSERT_TRUE(ev.parse("max(1, 2)"));  // the list is still searchable after re-sorting
  EXPECT_EQ(ev.eval(), 2);
}

TEST(ExpressionEvaluator, OwnNamesAndReplacement) {
  Texpression_evaluator ev;
  int scale = 3;
  // The pointer set here is handed to those functions that take a void* as their last argument. It
  // refers to a local variable, which has to live as long as the evaluator calls them.
  ev.Setopaque(&scale);
  ev.Addspfunc("twice", std::function<double(double)>([](double x) { return 2 * x; }));
  ev.Addspfunc("scaled", std::function<double(double, void*)>(
                             [](double x, void* opaque) { return x * *static_cast<int*>(opaque); }));
  ev.Adddpfunc("hyp",
               std::function<double(double, double)>([](double a, double b) { return std::hypot(a, b); }));
  ev.Adddpfunc("sub", std::function<double(double, double, void*)>([](double a, double b, void* opaque) {
                 return (a - b) * *static_cast<int*>(opaque);
               }));
  // With scale at 3 the terms are 2*2 = 4, 1*3 = 3, the hypotenuse 5, and (5-4)*3 = 3.
  ASSERT_TRUE(ev.parse("twice(2) + scaled(1) + hyp(3, 4) + sub(5, 4)"));
  EXPECT_EQ(ev.eval(), 4 + 3 + 5 + 3);

  // A tree parsed before a name is replaced keeps the function it was built with.
  ASSERT_TRUE(ev.parse("pi"));
  ev.AddConstant("pi", 3);
  EXPECT_DOUBLE_EQ(ev.eval(), std::numbers::pi);
  ASSERT_TRUE(ev.parse("pi"));
  EXPECT_EQ(ev.eval(), 3);

  // Clear(true) drops the added names and brings the built-in ones back, including the pi that was
  // replaced; Clear(false) leaves not even those.
  ev.Clear(true);
  ASSERT_TRUE(ev.parse("pi"));
  EXPECT_DOUBLE_EQ(ev.eval(), std::numbers::pi);
  EXPECT_FALSE(ev.parse("twice(1)"));
  ev.Clear(false);
  EXPECT_FALSE(ev.parse("pi"));
  EXPECT_EQ(ev.error_text(), "Undeclared identifier: 'pi'");
}

}  // namespace
}  // namespace zel
