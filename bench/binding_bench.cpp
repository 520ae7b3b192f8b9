// Cost of a binding call against a bare Tcl command of the same arity that converts nothing.
#include <benchmark/benchmark.h>
#include <tcl.h>

#include <vector>

#include "binding/package.h"

namespace {

// Ignores its words and only clears the result, so its time is what Tcl itself spends on dispatch;
// bare2 and bare3 both run it.
int bareCommand(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[])
{
    Tcl_ResetResult(interp);
    return TCL_OK;
}

struct Calls {
    Tcl_Interp* interp = Tcl_CreateInterp();
    std::vector<Tcl_Obj*> words;

    Calls(const char* setup, const char* call)
    {
        Ruvon_Init(interp);
        Tcl_CreateObjCommand(interp, "bare2", bareCommand, nullptr, nullptr);
        Tcl_CreateObjCommand(interp, "bare3", bareCommand, nullptr, nullptr);
        // The setup must run before the substitution below, which reads variables such as p from
        // this interpreter.
        if (Tcl_Eval(interp, setup) != TCL_OK)
            throw std::runtime_error(Tcl_GetStringResult(interp));
        // Words built once and converted once, as in a compiled loop body.
        Tcl_Obj* list = Tcl_SubstObj(interp, Tcl_NewStringObj(call, -1), TCL_SUBST_VARIABLES);
        Tcl_IncrRefCount(list);
        int count;
        Tcl_Obj** elements;
        Tcl_ListObjGetElements(interp, list, &count, &elements);
        // The element array belongs to the list, so each word takes its own reference before the
        // list is released.
        for (int i = 0; i < count; ++i) {
            Tcl_IncrRefCount(elements[i]);
            words.push_back(elements[i]);
        }
        Tcl_DecrRefCount(list);
    }
    void run(benchmark::State& state)
    {
        // Construction is over by now, so only evaluation is timed, and the same word objects
        // serve every iteration.
        for (auto _ : state)
            if (Tcl_EvalObjv(interp, static_cast<int>(words.size()), words.data(), 0) != TCL_OK)
                state.SkipWithError(Tcl_GetStringResult(interp));
    }
};

void BareTwoArguments(benchmark::State& state)
{
    Calls("set p x", "bare2 a 5").run(state);
}

void PlainCommandTwoConvertedArguments(benchmark::State& state)
{
    // The handle in p is substituted once, giving three words: the command, the handle and 5.
    // Creating the object stays untimed.
    Calls("set p [new_Settings 1 2 0 0 t]", "Settings_width_set $p 5").run(state);
}

void BareThreeWords(benchmark::State& state)
{
    // Three words, like "s cget -width" and "v get 1" below, which makes this their baseline.
    Calls("", "bare3 get 0").run(state);
}

void AttributeThroughObjectCommand(benchmark::State& state)
{
    Calls("Settings s 1 2 0 0 t", "s cget -width").run(state);
}

void MethodThroughObjectCommand(benchmark::State& state)
{
    Calls("stringvector v {a b c}", "v get 1").run(state);
}

} // namespace

BENCHMARK(BareTwoArguments);
BENCHMARK(PlainCommandTwoConvertedArguments);
BENCHMARK(BareThreeWords);
BENCHMARK(AttributeThroughObjectCommand);
BENCHMARK(MethodThroughObjectCommand);
BENCHMARK_MAIN();
