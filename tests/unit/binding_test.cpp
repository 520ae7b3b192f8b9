#include <gtest/gtest.h>
#include <tcl.h>

#include <cstring>

#include "binding/groups.h"
#include "binding/object.h"
#include "binding/package.h"

using namespace binding;

// A class that counts its destructions, bound the way engine classes are.
struct Probe {
    static inline int destroyed = 0;
    int value = 0;
    Probe() = default;
    explicit Probe(int value) : value(value) {}
    ~Probe() { ++destroyed; }
    int twice() const { return value * 2; }
    Probe copy() const { return Probe(value + 1); }
};

// A record with no class command, like LaunchSettings: the script can never free it.
struct Token {
    static inline int destroyed = 0;
    int value = 0;
    ~Token() { ++destroyed; }
};

Token makeToken(int value)
{
    return Token{value};
}

namespace {
TypeInfo probeType{"_p_Probe", "Probe *", nullptr, {}};
TypeInfo tokenType{"_p_Token", "Token *", nullptr, {}};
}
template <>
TypeInfo& binding::typeOf<Probe>()
{
    return probeType;
}
template <>
TypeInfo& binding::typeOf<Token>()
{
    return tokenType;
}

namespace {

// Tcl values need Tcl's subsystems even in tests that make no interpreter.
const bool tclReady = (Tcl_FindExecutable(nullptr), true);

ClassInfo probeClass = classInfo<Probe>("Probe", {"twice", "copy"}, {"value"});

const std::vector<Command> probeCommands = {
    overloaded("new_Probe", {constructor<Probe>("new_Probe"), constructor<Probe, int>("new_Probe", "value")},
               {"Probe::Probe()", "Probe::Probe(int)"}),
    destructor<Probe>("delete_Probe"),
    getter<&Probe::value>("Probe_value_get"),
    setter<&Probe::value>("Probe_value_set", "self value"),
    method<&Probe::twice>("Probe_twice", "self"),
    method<&Probe::copy>("Probe_copy", "self"),
    classCommandRow(probeClass),
    function<&makeToken>("makeToken", "value"),
};

class BindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        interp = Tcl_CreateInterp();
        ASSERT_EQ(Ruvon_Init(interp), TCL_OK);
        static bool resolved = false;
        if (!resolved) {
            std::unordered_map<std::string, const Command*> byName;
            for (const Command& row : probeCommands)
                byName[row.name] = &row;
            resolveClass(probeClass, byName);
            resolved = true;
        }
        for (const Command& row : probeCommands) {
            ClientData data = row.cls ? static_cast<ClientData>(row.cls) : const_cast<Command*>(&row);
            Tcl_CreateObjCommand(interp, row.name, row.proc, data, nullptr);
        }
        Probe::destroyed = 0;
    }
    void TearDown() override { Tcl_DeleteInterp(interp); }

    std::string eval(const char* script)
    {
        int code = Tcl_Eval(interp, script);
        std::string result = Tcl_GetStringResult(interp);
        return code == TCL_OK ? result : "ERROR: " + result;
    }

    Tcl_Interp* interp = nullptr;
};

TEST(PointerString, CarriesEveryAddressByteLeastSignificantFirst)
{
    void* address = reinterpret_cast<void*>(static_cast<uintptr_t>(0x0012f3a8u));
    EXPECT_EQ(pointerString(address, typeOf<Window>()), "_a8f3120000000000_p_Window");
    EXPECT_EQ(pointerString(nullptr, typeOf<Window>()), "NULL");
}

TEST(PointerString, RoundTripsThroughTheConversion)
{
    Tcl_Interp* interp = Tcl_CreateInterp();
    int object;
    Tcl_Obj* text = newPointerObj(&object, typeOf<Settings>());
    Tcl_IncrRefCount(text);
    void* back = nullptr;
    EXPECT_EQ(toPointer(interp, text, &typeOf<Settings>(), &back), Ok);
    EXPECT_EQ(back, &object);
    EXPECT_EQ(toPointer(interp, text, &typeOf<Window>(), &back), TypeError);
    EXPECT_EQ(toPointer(interp, text, nullptr, &back), Ok);
    Tcl_DecrRefCount(text);
    Tcl_DeleteInterp(interp);
}

struct NumberCase {
    const char* text;
    Status status;
    long long value;
};

TEST(Conversion, IntegersByDeclaredType)
{
    const NumberCase intCases[] = {
        {"42", Ok, 42},           {"-7", Ok, -7},          {"0x10", Ok, 16},         {"4294967295", Ok, -1},
        {"-4294967295", Ok, 1},   {"4294967296", TypeError, 0}, {"1.5", TypeError, 0}, {"abc", TypeError, 0},
        {"", TypeError, 0},
    };
    for (const NumberCase& c : intCases) {
        Tcl_Obj* value = Tcl_NewStringObj(c.text, -1);
        Tcl_IncrRefCount(value);
        int out = 0;
        EXPECT_EQ(toInt(nullptr, value, &out), c.status) << c.text;
        if (c.status == Ok) {
            EXPECT_EQ(out, c.value) << c.text;
        }
        Tcl_DecrRefCount(value);
    }

    const NumberCase unsignedCases[] = {
        {"3", Ok, 3},        {"0x10", Ok, 16},          {"4294967295", Ok, 4294967295LL},
        {"-1", OverflowError, 0}, {"4294967296", OverflowError, 0}, {"", TypeError, 0},
        {"12abc", TypeError, 0},  {"99999999999999999999999", OverflowError, 0},
    };
    for (const NumberCase& c : unsignedCases) {
        Tcl_Obj* value = Tcl_NewStringObj(c.text, -1);
        Tcl_IncrRefCount(value);
        unsigned int out = 0;
        EXPECT_EQ(toUnsigned(nullptr, value, &out), c.status) << c.text;
        if (c.status == Ok) {
            EXPECT_EQ(out, c.value) << c.text;
        }
        Tcl_DecrRefCount(value);
    }
}

TEST(Conversion, FloatsNarrowOrOverflow)
{
    const struct {
        const char* text;
        Status status;
    } cases[] = {{"1.5", Ok}, {"3.4028234663852886e38", Ok}, {"3.5e38", OverflowError}, {"-3.5e38", OverflowError},
                 {"Inf", Ok}, {"x", TypeError}};
    for (const auto& c : cases) {
        Tcl_Obj* value = Tcl_NewStringObj(c.text, -1);
        Tcl_IncrRefCount(value);
        float out;
        EXPECT_EQ(toFloat(nullptr, value, &out), c.status) << c.text;
        Tcl_DecrRefCount(value);
    }
}

TEST(Conversion, ResultsBeyondSigned32BitAreDecimalText)
{
    Tcl_Obj* small = newUnsignedObj(5);
    Tcl_Obj* large = newUnsignedObj(131000000000000000ull);
    EXPECT_STREQ(Tcl_GetString(small), "5");
    EXPECT_STREQ(Tcl_GetString(large), "131000000000000000");
    Tcl_DecrRefCount(small);
    Tcl_DecrRefCount(large);
}

TEST_F(BindingTest, ClassCommandOwnsWhatItConstructs)
{
    EXPECT_EQ(eval("Probe p 5; p cget -thisown"), "1");
    EXPECT_EQ(eval("p twice"), "10");
    EXPECT_EQ(eval("p -delete; info commands p"), "");
    EXPECT_EQ(Probe::destroyed, 1);
}

TEST_F(BindingTest, OwnershipMovesWithAcquireAndDisown)
{
    eval("Probe a 1; set a [a cget -this]; a -disown; a -delete");
    EXPECT_EQ(Probe::destroyed, 0) << "a disowned object survives its command";
    eval("set p [new_Probe 2]; Probe -this $p; $p -acquire; rename $p {}");
    EXPECT_EQ(Probe::destroyed, 1) << "an acquired object dies with its command";
    eval("delete_Probe $a");
    EXPECT_EQ(Probe::destroyed, 2) << "the disowned object is the script's to delete";
}

TEST_F(BindingTest, AcquiringAnObjectDestroyedElsewhereDoesNotDestroyItAgain)
{
    eval("Probe q 3; Probe w -this [q cget -this]; q -delete; w -acquire; rename w {}");
    EXPECT_EQ(Probe::destroyed, 1);
}

TEST_F(BindingTest, RecordsWithoutAClassLiveAsLongAsTheInterpreter)
{
    std::string token = eval("makeToken 7");
    ASSERT_EQ(token.rfind("_", 0), 0u) << token;
    eval("makeToken 8");
    int before = Token::destroyed;
    EXPECT_EQ(eval(("info commands " + token).c_str()), "") << "no command to free it with";
    Tcl_DeleteInterp(interp);
    EXPECT_EQ(Token::destroyed, before + 2) << "both copies are freed with the interpreter";
    interp = Tcl_CreateInterp();
}

TEST_F(BindingTest, DeleteCommandDisownsBeforeDestroying)
{
    eval("Probe q 3; delete_Probe q");
    EXPECT_EQ(Probe::destroyed, 1);
    eval("rename q {}");
    EXPECT_EQ(Probe::destroyed, 1) << "the object must not be destroyed twice";
}

TEST_F(BindingTest, RecordsReturnedByValueAreOwnedByTheScript)
{
    std::string copy = eval("Probe p 4; p copy");
    ASSERT_EQ(copy.rfind("_", 0), 0u) << copy;
    EXPECT_EQ(eval("[p copy] cget -thisown"), "1");
    EXPECT_EQ(eval((copy + " cget -value").c_str()), "5");
    int before = Probe::destroyed;
    eval((copy + " -delete").c_str());
    EXPECT_EQ(Probe::destroyed, before + 1);
}

TEST_F(BindingTest, DestroyedObjectsAreRefusedNotTouched)
{
    const char* stale = "ERROR: TypeError in method 'Probe_twice', argument 1 of type 'Probe *'";
    EXPECT_EQ(eval("set p [new_Probe 2]; delete_Probe $p; Probe_twice $p"), stale);
    EXPECT_EQ(eval("delete_Probe $p"), "ERROR: TypeError in method 'delete_Probe', argument 1 of type 'Probe *'");
    EXPECT_EQ(Probe::destroyed, 1) << "a second delete must not reach the object";

    EXPECT_EQ(eval("Probe q 3; set ptr [q cget -this]; q -delete; Probe_twice $ptr"), stale);
    EXPECT_EQ(eval("Probe r 4; delete_Probe r; r twice"), stale) << "an object command outliving its object";
}

TEST_F(BindingTest, AnAddressHandedOutAgainIsLive)
{
    // The allocator may reuse a destroyed object's address for the next one.
    eval("set first [new_Probe 1]; delete_Probe $first");
    for (int i = 0; i < 100; ++i) {
        std::string next = eval("set next [new_Probe 5]");
        ASSERT_EQ(eval("Probe_twice $next"), "10") << next;
        if (next == eval("set first"))
            return;
        eval("delete_Probe $next");
    }
}

TEST_F(BindingTest, ClassCommandForms)
{
    EXPECT_EQ(eval("Probe -args 7; llength [info commands _*_p_Probe]"), "1");
    EXPECT_EQ(eval("Probe named -this [new_Probe 9]; named cget -value"), "9");
    EXPECT_EQ(eval("named cget -thisown"), "0");
    EXPECT_EQ(eval("Probe x -this"), "ERROR: wrong # args.");
    EXPECT_EQ(eval("Probe -this"), "ERROR: wrong # args.");
    EXPECT_EQ(eval("Probe y 1 2"),
              "ERROR: Wrong number or type of arguments for overloaded function 'new_Probe'.\n"
              "  Possible C/C++ prototypes are:\n    Probe::Probe()\n    Probe::Probe(int)\n");
    eval("delete_Probe named"); // wrapped without ownership
}

TEST_F(BindingTest, ObjectCommandMessages)
{
    eval("Probe p 1");
    const std::pair<const char*, const char*> cases[] = {
        {"p", "ERROR: wrong # args."},
        {"p cget", "ERROR: wrong # args."},
        {"p cget -nothing", "ERROR: Invalid attribute name."},
        {"p configure -value", "ERROR: wrong # args."},
        {"p configure -value 3 -other", "ERROR: wrong # args."},
        {"p configure -nothing 3", "ERROR: Invalid attribute name."},
        {"p configure -value x", "ERROR: TypeError in method 'Probe_value_set', argument 2 of type 'int'"},
        {"p jump", "ERROR: Invalid method. Must be one of: configure cget -acquire -disown -delete twice copy"},
        {"p twice 1", "ERROR: Wrong # args.:Probe_twice self  argument 2"},
        {"p configure -value 8; p cget -value", "8"},
    };
    for (const auto& [script, expected] : cases)
        EXPECT_EQ(eval(script), expected) << script;
}

} // namespace
