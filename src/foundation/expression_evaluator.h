#pragma once
// Numeric expressions: parsed into a tree once, evaluated as a double any number of times.
// Option values and record fields written by name go through it, so a setting may read
// 5*1024 or 2M. The language: numbers with SI and binary suffixes and decimal exponents,
// + - * / ^, sequences with ";", constants, one- and two-argument functions, comparisons,
// sixteen numbered variables and loops. Text read from media files, lists or discs never goes
// through it: its loops would let a file hold the thread that reads it.
//
// Threads: an evaluator belongs to one thread; EvalFloat and EvalInt make their own.
// Bad input never raises: parse returns false and error_text says why.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zel {

enum Eexpr_type { e_value, e_ident, e_pow, e_mul, e_div, e_add, e_last };

class Texpression_evaluator;
class TIdent_Func;

// A node of the parsed tree. For every type but e_value, value is a factor applied to the
// node's result (it carries the operand's sign).
class TEvaluator {
 public:
  explicit TEvaluator(Texpression_evaluator* parser);
  TEvaluator(Texpression_evaluator* parser, Eexpr_type type, double value,
             std::shared_ptr<TIdent_Func> afunc);
  // e0 is the left operand.
  TEvaluator(Texpression_evaluator* parser, Eexpr_type type, double value, std::unique_ptr<TEvaluator> e0,
             std::unique_ptr<TEvaluator> e1);
  ~TEvaluator();

  double Eval();
  int depth() const { return Fdepth; }

  Texpression_evaluator* p;  // borrowed: the evaluator that owns the tree
  Eexpr_type expr_type;
  double value;
  std::shared_ptr<TIdent_Func> func;   // e_ident only; shared so replacing a name keeps trees valid
  std::unique_ptr<TEvaluator> param0;  // left operand or first argument
  std::unique_ptr<TEvaluator> param1;  // right operand or second argument

 private:
  int Fdepth;  // levels of the subtree below and including this node
};

class TIdent_Func {
 public:
  explicit TIdent_Func(uint8_t count = 0) : param_count(count) {}
  virtual ~TIdent_Func() = default;
  // e is the calling node: its param0 and param1 are the arguments, unevaluated.
  virtual double res(TEvaluator& e) = 0;

  uint8_t param_count;  // 0, 1 or 2
};

class TIdent_1param : public TIdent_Func {
 public:
  TIdent_1param() : TIdent_Func(1) {}
};

class TIdent_2param : public TIdent_Func {
 public:
  TIdent_2param() : TIdent_Func(2) {}
};

class Tident_const : public TIdent_Func {
 public:
  explicit Tident_const(double value) : constant(value) {}
  double res(TEvaluator&) override { return constant; }
  double constant;
};

// Holders of routines given by the application.
class TIdent_spfunc : public TIdent_1param {
 public:
  explicit TIdent_spfunc(std::function<double(double)> f) : Ffunc(std::move(f)) {}
  double res(TEvaluator& e) override;

 private:
  std::function<double(double)> Ffunc;
};

class TIdent_spefunc : public TIdent_1param {
 public:
  explicit TIdent_spefunc(std::function<long double(long double)> f) : Ffunc(std::move(f)) {}
  double res(TEvaluator& e) override;

 private:
  std::function<long double(long double)> Ffunc;
};

class Tident_spofunc : public TIdent_1param {
 public:
  explicit Tident_spofunc(std::function<double(double, void*)> f) : Ffunc(std::move(f)) {}
  double res(TEvaluator& e) override;

 private:
  std::function<double(double, void*)> Ffunc;
};

class TIdent_dpfunc : public TIdent_2param {
 public:
  explicit TIdent_dpfunc(std::function<double(double, double)> f) : Ffunc(std::move(f)) {}
  double res(TEvaluator& e) override;

 private:
  std::function<double(double, double)> Ffunc;
};

class Tident_dpofunc : public TIdent_2param {
 public:
  explicit Tident_dpofunc(std::function<double(double, double, void*)> f) : Ffunc(std::move(f)) {}
  double res(TEvaluator& e) override;

 private:
  std::function<double(double, double, void*)> Ffunc;
};

class Texpression_evaluator {
 public:
  static constexpr int VARIABLE_COUNT = 16;
  // Loop iterations allowed in one eval, over all loops together.
  static constexpr int64_t LOOP_LIMIT = 1000000;
  // Steps (nodes evaluated, Fibonacci halvings included) allowed in one eval: a loop over a
  // large body stops here long before its iterations run out.
  static constexpr int64_t STEP_LIMIT = 50000000;
  // Deepest tree and deepest nesting of parentheses and arguments that parse accepts.
  static constexpr int MAX_TREE_DEPTH = 4000;
  static constexpr int MAX_NESTING = 500;

  Texpression_evaluator();
  ~Texpression_evaluator();
  Texpression_evaluator(const Texpression_evaluator&) = delete;
  Texpression_evaluator& operator=(const Texpression_evaluator&) = delete;

  // Frees the tree and every name; adds the built-ins again when keep_builtin.
  void Clear(bool keep_builtin);
  // A name already present gets the new function; returns the name's index in the sorted list.
  int AddIdent(const std::string& name, std::shared_ptr<TIdent_Func> func);
  int AddConstant(const std::string& name, double constant);
  int Addspfunc(const std::string& name, std::function<double(double)> routine);
  int Addspfunc(const std::string& name, std::function<double(double, void*)> routine);
  int Adddpfunc(const std::string& name, std::function<double(double, double)> routine);
  int Adddpfunc(const std::string& name, std::function<double(double, double, void*)> routine);
  // The function of a name, or null.
  std::shared_ptr<TIdent_Func> FindIdent(const std::string& name) const;

  // Replaces the tree. False for an empty text (error_text empty) or a text that is not one
  // whole expression (error_text says why).
  bool parse(const std::string& S);
  // NaN without a tree. Variables start at 0. A loop that runs past LOOP_LIMIT iterations
  // stops the evaluation: the result is NaN and error_text says so.
  double eval();

  const std::string& parsed_string() const { return Fparsed_string; }
  int char_pos() const { return Fchar_pos; }  // 1-based byte position of the parser
  const std::string& error_text() const { return Ferror_text; }
  bool GetCaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool value);
  void* Getopaque() const { return Fopaque; }
  void Setopaque(void* value) { Fopaque = value; }

  // Used by the built-ins while a tree is evaluated.
  double variables[VARIABLE_COUNT] = {};
  int64_t loopvar = 0;
  // Counts one loop iteration; stops the evaluation past LOOP_LIMIT.
  void CountLoopIteration();
  // Counts one step; stops the evaluation past STEP_LIMIT.
  void CountStep() {
    if (++FSteps > STEP_LIMIT) StepLimitReached();
  }

 private:
  class TParser;
  void AddBuiltIn();
  bool NamesEqual(const std::string& a, const std::string& b) const;
  bool NameLess(const std::string& a, const std::string& b) const;
  size_t LowerBound(const std::string& name) const;

  std::vector<std::pair<std::string, std::shared_ptr<TIdent_Func>>> Idents;  // sorted by name
  bool FCaseSensitive = false;
  void* Fopaque = nullptr;  // borrowed; handed to the routines that ask for it
  std::string Fparsed_string;
  int Fchar_pos = 1;
  std::unique_ptr<TEvaluator> root;
  std::string Ferror_text;
  int64_t FIterations = 0;  // loop iterations of the running eval
  int64_t FSteps = 0;       // steps of the running eval
  [[noreturn]] static void StepLimitReached();
};

// A fresh evaluator's value of text; def when the text does not parse or its loops run away.
double EvalFloat(const std::string& text, double def);
// The value rounded to the nearest integer, halves to even; def when EvalFloat would give its
// default, or when the value is NaN, infinite or outside the 64-bit range.
int64_t EvalInt(const std::string& text, int64_t def);

}  // namespace zel
