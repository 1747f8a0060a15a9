// Built-ins of the expression language that reach outside it: geodesy, regions, travel times,
// predicted arrivals, counts, aggregates and external file names; and the aggregate results
// shared by the evaluations of one tree.
#ifndef VORN_EXPR_BUILTINS_INTERNAL_HPP
#define VORN_EXPR_BUILTINS_INTERNAL_HPP

#include <memory>

#include "expr_internal.hpp"

namespace vorn::db::expr {

// Aggregate results (max(x), sum(x), ...) already computed, by aggregate node and row range.
// One evaluation keeps its own; a row loop shares one across its evaluations.
struct ExContext;

// Open while an operation evaluates one tree row after row without editing the rows (a subset,
// a sort key, a group): each aggregate of the tree is computed once per table or group and
// reused by the following rows. Appending or removing rows, or a remap of the table, drops the
// result. Loops nest; the tree must outlive the loop.
struct RowLoop {
    explicit RowLoop(ExprNode *tree);
    ~RowLoop();
    RowLoop(const RowLoop &) = delete;
    RowLoop &operator=(const RowLoop &) = delete;

    ExprNode *tree;
    std::shared_ptr<ExContext> context;
    RowLoop *outer;
};

// The results an evaluation of tree starts with: those of the innermost open loop over tree,
// else none (the evaluation makes its own when it meets an aggregate). An evaluation that may
// assign starts with none.
std::shared_ptr<ExContext> loop_context(ExprNode *tree, int assign);

// How many times an aggregate has evaluated its argument over its rows, in this process (the
// cost the shared results save).
long aggregate_scans();

// Table operations (rows of the built-in function table).
int ex_distance(EvalState &, const ExValue *, int, ExValue &);
int ex_azimuth(EvalState &, const ExValue *, int, ExValue &);
int ex_latitude(EvalState &, const ExValue *, int, ExValue &);
int ex_longitude(EvalState &, const ExValue *, int, ExValue &);
int ex_pphasetime(EvalState &, const ExValue *, int, ExValue &);
int ex_pphase_slowness(EvalState &, const ExValue *, int, ExValue &);
int ex_sphasetime(EvalState &, const ExValue *, int, ExValue &);
int ex_sphase_slowness(EvalState &, const ExValue *, int, ExValue &);
int ex_grn(EvalState &, const ExValue *, int, ExValue &);
int ex_gregion(EvalState &, const ExValue *, int, ExValue &);
int ex_srn(EvalState &, const ExValue *, int, ExValue &);
int ex_sregion(EvalState &, const ExValue *, int, ExValue &);
int ex_arrival(EvalState &, const ExValue *, int, ExValue &);
int ex_parrival(EvalState &, const ExValue *, int, ExValue &);
int ex_sarrival(EvalState &, const ExValue *, int, ExValue &);
int ex_phase_arrival(EvalState &, const ExValue *, int, ExValue &);
int count_group(EvalState &, const ExValue *, int, ExValue &);
int count_table(EvalState &, const ExValue *, int, ExValue &);
int ex_dbfilename(EvalState &, const ExValue *, int, ExValue &);
int ex_dbextfile(EvalState &, const ExValue *, int, ExValue &);
int sum_group(EvalState &, const ExValue *, int, ExValue &);
int sum_table(EvalState &, const ExValue *, int, ExValue &);
int max_group(EvalState &, const ExValue *, int, ExValue &);
int max_table(EvalState &, const ExValue *, int, ExValue &);
int min_group(EvalState &, const ExValue *, int, ExValue &);
int min_table(EvalState &, const ExValue *, int, ExValue &);

} // namespace vorn::db::expr

#endif
