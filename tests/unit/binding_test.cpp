/*
 * Checks how C++ classes and functions declared for Tcl become commands, and what those commands
 * do with values, ownership and errors. Probe is declared in probeGroup, which is resolved once
 * for the process; BindingTest then creates its commands in a fresh interpreter for each test and
 * runs scripts through eval, while static counters show when objects are destroyed. Other tests
 * call the converters directly. A table of bad declarations goes through resolveGroups, which must
 * refuse them and link nothing. The last tests compare the package's command order and the
 * development package's messages with fixed text.
 */
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/launch.h"
#include "binding/groups.h"
#include "binding/object.h"
#include "binding/package.h"
#include "dev/dev_package.h"
#include "window/window.h"

using namespace binding;

// A class that counts its destructions, bound the way engine classes are.
struct Probe {
    // The count is shared by the whole process and includes temporaries. SetUp sets it to zero,
    // and tests that return a Probe by value compare against a count taken just before.
    static inline int destroyed = 0;
    int value = 0;
    Probe() = default;
    explicit Probe(int value) : value(value) {}
    ~Probe() { ++destroyed; }
    int twice() const { return value * 2; }
    // The copy holds one more than the original, so a script can tell the two apart.
    Probe copy() const { return Probe(value + 1); }
};

// A record with no class command, like LaunchSettings: the script can never free it.
struct Token {
    // No fixture resets this count, so a test has to compare it with an earlier reading.
    static inline int destroyed = 0;
    int value = 0;
    ~Token() { ++destroyed; }
};

Token makeToken(int value)
{
    return Token{value};
}

namespace {

// Tcl values need Tcl's subsystems even in tests that make no interpreter.
const bool tclReady = (Tcl_FindExecutable(nullptr), true);

// The order of these calls is the order of probeGroup.rows, which a test below reads by index. The
// group is not const because resolving it changes it.
Group probeGroup =
    Group()
        .add(bindClass<Probe>("Probe")
                 .constructor<>()
                 .constructor<int>("value")
                 .destructor()
                 .attribute<&Probe::value>("value")
                 .method<&Probe::twice>("twice")
                 .method<&Probe::copy>("copy"))
        .function<&makeToken>("makeToken", "value");

// Token has no bindClass to name its type, so it is named here; without a name, makeToken would be
// refused for a result no declaration names. The comma expression runs the call during static
// initialisation.
const bool tokenNamed = (nameType<Token>("Token"), true);

const std::string& resolveProbe()
{
    // A group may be resolved only once, and a second attempt is itself a fault. The local static
    // does it on first use, whichever test comes first, and keeps the faults for later callers.
    static const std::string faults = resolveGroups({&probeGroup});
    return faults;
}

class BindingTest : public ::testing::Test {
protected:
    // The group must be resolved before its commands are created. The count is cleared last, so
    // nothing done during setup shows in a test.
    void SetUp() override
    {
        interp = Tcl_CreateInterp();
        ASSERT_EQ(Ruvon_Init(interp), TCL_OK);
        ASSERT_EQ(resolveProbe(), "");
        createCommands(interp, probeGroup);
        Probe::destroyed = 0;
    }
    void TearDown() override { Tcl_DeleteInterp(interp); }

    // Returns the script's result, with "ERROR: " in front if it failed, so one comparison checks
    // both the outcome and the text. The result is copied because the next script replaces it in
    // the interpreter.
    std::string eval(const char* script)
    {
        int code = Tcl_Eval(interp, script);
        std::string result = Tcl_GetStringResult(interp);
        return code == TCL_OK ? result : "ERROR: " + result;
    }

    Tcl_Interp* interp = nullptr;
};

// The address 0x0012f3a8 is written from its lowest byte up as a8 f3 12 00, followed by four zero
// bytes. The expected sixteen digits are those of a 64-bit pointer.
TEST(PointerString, CarriesEveryAddressByteLeastSignificantFirst)
{
    void* address = reinterpret_cast<void*>(static_cast<uintptr_t>(0x0012f3a8u));
    EXPECT_EQ(pointerString(address, typeOf<Window>()), "_a8f3120000000000_p_Window");
    EXPECT_EQ(pointerString(nullptr, typeOf<Window>()), "NULL");
}

TEST(PointerString, RoundTripsThroughTheConversion)
{
    Tcl_Interp* interp = Tcl_CreateInterp();
    // Only the address of this int is used. It is passed off as a Settings and never read through.
    int object;
    Tcl_Obj* text = newPointerObj(&object, typeOf<Settings>());
    // A new Tcl object has no references. Holding one keeps it alive through the three
    // conversions.
    Tcl_IncrRefCount(text);
    void* back = nullptr;
    EXPECT_EQ(toPointer(interp, text, &typeOf<Settings>(), &back), Ok);
    EXPECT_EQ(back, &object);
    // A pointer text carries its type: Settings is refused where Window is wanted, while a null
    // type accepts it whatever it names.
    EXPECT_EQ(toPointer(interp, text, &typeOf<Window>(), &back), TypeError);
    EXPECT_EQ(toPointer(interp, text, nullptr, &back), Ok);
    Tcl_DecrRefCount(text);
    Tcl_DeleteInterp(interp);
}

// `value` is wide enough for the whole unsigned 32-bit range and is compared only where the status
// is Ok.
struct NumberCase {
    const char* text;
    Status status;
    long long value;
};

TEST(Conversion, IntegersByDeclaredType)
{
    // A signed int takes any number whose size fits in 32 bits and keeps the low ones, so
    // 4294967295 becomes -1 and -4294967295 becomes 1. 4294967296 needs one bit more and is a
    // TypeError.
    const NumberCase intCases[] = {
        {"42", Ok, 42},         {"-7", Ok, -7},         {"0x10", Ok, 16},
        {"4294967295", Ok, -1}, {"-4294967295", Ok, 1}, {"4294967296", TypeError, 0},
        {"1.5", TypeError, 0},  {"abc", TypeError, 0},  {"", TypeError, 0},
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

    // Unlike the signed case, nothing wraps: -1 and 4294967296 are refused, and as an
    // OverflowError. TypeError is left for text that is not a number.
    const NumberCase unsignedCases[] = {
        {"3", Ok, 3},
        {"0x10", Ok, 16},
        {"4294967295", Ok, 4294967295LL},
        {"-1", OverflowError, 0},
        {"4294967296", OverflowError, 0},
        {"", TypeError, 0},
        {"12abc", TypeError, 0},
        {"99999999999999999999999", OverflowError, 0},
    };
    for (const NumberCase& c : unsignedCases) {
        Tcl_Obj* value = Tcl_NewStringObj(c.text, -1);
        Tcl_IncrRefCount(value);
        unsigned int out = 0;
        // The interpreter is null, so the outcome is judged by the returned status alone.
        EXPECT_EQ(toUnsigned(nullptr, value, &out), c.status) << c.text;
        if (c.status == Ok) {
            EXPECT_EQ(out, c.value) << c.text;
        }
        Tcl_DecrRefCount(value);
    }
}

TEST(Conversion, FloatsNarrowOrOverflow)
{
    // The second value is the largest finite float and still fits; 3.5e38 is beyond it in either
    // sign. Infinity passes, since a float can hold it.
    const struct {
        const char* text;
        Status status;
    } cases[] = {{"1.5", Ok},
                 {"3.4028234663852886e38", Ok},
                 {"3.5e38", OverflowError},
                 {"-3.5e38", OverflowError},
                 {"Inf", Ok},
                 {"x", TypeError}};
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

// The command made by the constructor owns its object, so deleting the command through -delete
// also destroys the Probe, exactly once.
TEST_F(BindingTest, ClassCommandOwnsWhatItConstructs)
{
    EXPECT_EQ(eval("Probe p 5; p cget -thisown"), "1");
    EXPECT_EQ(eval("p twice"), "10");
    EXPECT_EQ(eval("p -delete; info commands p"), "");
    EXPECT_EQ(Probe::destroyed, 1);
}

TEST_F(BindingTest, OwnershipMovesWithAcquireAndDisown)
{
    // Tcl keeps variables and commands apart, so `a` is both here: the variable keeps the pointer
    // text after the command is gone.
    eval("Probe a 1; set a [a cget -this]; a -disown; a -delete");
    EXPECT_EQ(Probe::destroyed, 0) << "a disowned object survives its command";
    // new_Probe returns a bare pointer, and wrapping it without giving a name makes a command
    // named by the pointer text, which is why $p can be called and renamed. Renaming to nothing
    // deletes the command.
    eval("set p [new_Probe 2]; Probe -this $p; $p -acquire; rename $p {}");
    EXPECT_EQ(Probe::destroyed, 1) << "an acquired object dies with its command";
    eval("delete_Probe $a");
    EXPECT_EQ(Probe::destroyed, 2) << "the disowned object is the script's to delete";
}

// Two commands stand for one object here. The second acquires it after the first has destroyed it,
// so its deletion must find nothing left to destroy.
TEST_F(BindingTest, AcquiringAnObjectDestroyedElsewhereDoesNotDestroyItAgain)
{
    eval("Probe q 3; Probe w -this [q cget -this]; q -delete; w -acquire; rename w {}");
    EXPECT_EQ(Probe::destroyed, 1);
}

TEST_F(BindingTest, RecordsWithoutAClassLiveAsLongAsTheInterpreter)
{
    std::string token = eval("makeToken 7");
    // Pointer texts start with an underscore, so this also rules out an error message.
    ASSERT_EQ(token.rfind("_", 0), 0u) << token;
    eval("makeToken 8");
    // The reading is taken after both calls, so temporaries destroyed while the results were made
    // do not count. The two kept copies remain.
    int before = Token::destroyed;
    EXPECT_EQ(eval(("info commands " + token).c_str()), "") << "no command to free it with";
    Tcl_DeleteInterp(interp);
    EXPECT_EQ(Token::destroyed, before + 2) << "both copies are freed with the interpreter";
    // TearDown deletes `interp`, so it needs a live interpreter in place of the one deleted above.
    interp = Tcl_CreateInterp();
}

// delete_Probe accepts the name of an object command as well as a pointer text. The command stays
// behind, and its later deletion must not reach the object again.
TEST_F(BindingTest, DeleteCommandDisownsBeforeDestroying)
{
    eval("Probe q 3; delete_Probe q");
    EXPECT_EQ(Probe::destroyed, 1);
    eval("rename q {}");
    EXPECT_EQ(Probe::destroyed, 1) << "the object must not be destroyed twice";
}

TEST_F(BindingTest, RecordsReturnedByValueAreOwnedByTheScript)
{
    // The result is both a pointer text and the name of a command that owns the copy. The value 5
    // is that of the copy; p itself holds 4.
    std::string copy = eval("Probe p 4; p copy");
    ASSERT_EQ(copy.rfind("_", 0), 0u) << copy;
    EXPECT_EQ(eval("[p copy] cget -thisown"), "1");
    EXPECT_EQ(eval((copy + " cget -value").c_str()), "5");
    // Returning by value may destroy temporaries, so only the difference across the -delete is
    // checked.
    int before = Probe::destroyed;
    eval((copy + " -delete").c_str());
    EXPECT_EQ(Probe::destroyed, before + 1);
}

// The text of a pointer outlives its object. Each use of it has to be refused as a TypeError
// before the object is reached, whether the text comes from new_Probe, from cget -this or through
// a command left behind.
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
    // Every new object must be usable, and the test ends as soon as the first address comes round
    // again. Deleting each one offers its address to the next; if the first never returns, the
    // loop ends after 100 tries.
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
    // Without a name the object gets a command named by its pointer text. The interpreter is new,
    // so exactly one command matches the pattern.
    EXPECT_EQ(eval("Probe -args 7; llength [info commands _*_p_Probe]"), "1");
    EXPECT_EQ(eval("Probe named -this [new_Probe 9]; named cget -value"), "9");
    // Wrapping an existing pointer with -this does not take ownership, unlike constructing through
    // the class command.
    EXPECT_EQ(eval("named cget -thisown"), "0");
    EXPECT_EQ(eval("Probe x -this"), "ERROR: wrong # args.");
    EXPECT_EQ(eval("Probe -this"), "ERROR: wrong # args.");
    // No constructor takes two arguments, so the message lists every one declared, in order of
    // declaration.
    EXPECT_EQ(eval("Probe y 1 2"),
              "ERROR: Wrong number or type of arguments for overloaded function 'new_Probe'.\n"
              "  Possible C/C++ prototypes are:\n    Probe::Probe()\n    Probe::Probe(int)\n");
    eval("delete_Probe named"); // wrapped without ownership
}

TEST_F(BindingTest, ObjectCommandMessages)
{
    eval("Probe p 1");
    // The rows run in order on the same object. Only the last changes it: it sets the value to 8
    // and reads it back, after the refused calls before it.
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

namespace {

// This type gets a name but no class, so that a class naming it as its base can be refused with a
// readable message.
struct Unbound {};
// The subject of most refused declarations. No valid group binds it, so the check that its type is
// still unlinked stays meaningful from one case to the next.
struct Broken : Unbound {
    int value = 0;
    Broken() = default;
    explicit Broken(int value) : value(value) {}
    int twice() const { return 2; }
    int scale(int by) const { return by; }
};

int tokenValue(int value)
{
    return value;
}

const bool brokenNamed = (nameType<Unbound>("Unbound"), true);

// A type nothing names: its pointer strings would carry no type.
struct Nameless {};
// The two Nameless functions are there to be declared, one with the type as its result and one as
// a parameter. Their bodies are not meant to run.
Nameless* makeNameless()
{
    return nullptr;
}
int useNameless(int, const Nameless&)
{
    return 0;
}

struct FaultCase {
    const char* what;
    // A function builds the groups afresh, as a group can be resolved only once. The lambdas in
    // the table capture nothing and so convert to this plain pointer.
    std::vector<Group> (*groups)();
    const char* faults;
};

// Each a declaration the package must refuse as it initialises, never a call that
// finds nothing; nothing of a refused declaration is linked.
const FaultCase faultCases[] = {
    {"a method declared twice",
     [] {
         return std::vector<Group>{Group().add(
             bindClass<Broken>("Broken").destructor().method<&Broken::twice>("twice").method<&Broken::twice>("twice"))};
     },
     "Broken: the method twice is declared twice"},
    {"an attribute declared twice",
     [] {
         return std::vector<Group>{Group().add(
             bindClass<Broken>("Broken").destructor().attribute<&Broken::value>("v").attribute<&Broken::value>("v"))};
     },
     "Broken: the attribute v is declared twice"},
    {"parameter names that do not match the engine function",
     [] {
         // A method counts its object as the first parameter, so scale has two, while "self" is
         // all that is named when no names are given. The second group shows that faults from
         // several groups are collected, one to a line.
         return std::vector<Group>{Group().add(
                                       bindClass<Broken>("Broken").destructor().method<&Broken::scale>("scale")),
                                   Group().function<&tokenValue>("tokenValue", "a b")};
     },
     "Broken_scale: \"self\" names 1 parameter, the engine function has 2\n"
     "tokenValue: \"a b\" names 2 parameters, the engine function has 1"},
    {"a constructor's parameter names",
     [] { return std::vector<Group>{Group().add(bindClass<Broken>("Broken").constructor<int>().destructor())}; },
     "new_Broken: \"\" names 0 parameters, the engine function has 1"},
    {"two commands of one name",
     [] {
         // Nothing is declared twice in one place here: the method twice of Broken gets the
         // command name Broken_twice, which the plain function has already taken.
         return std::vector<Group>{Group().function<&tokenValue>("Broken_twice", "value"),
                                   Group().add(
                                       bindClass<Broken>("Broken").destructor().method<&Broken::twice>("twice"))};
     },
     "Broken_twice: two commands have this name"},
    {"no destructor",
     [] { return std::vector<Group>{Group().add(bindClass<Broken>("Broken").method<&Broken::twice>("twice"))}; },
     "Broken: no destructor is declared"},
    {"a destructor declared twice",
     [] { return std::vector<Group>{Group().add(bindClass<Broken>("Broken").destructor().destructor())}; },
     "Broken: the destructor is declared twice"},
    {"a base without a class",
     [] { return std::vector<Group>{Group().add(bindClass<Broken>("Broken").base<Unbound>().destructor())}; },
     "Broken: its base Unbound has no class"},
    {"one type bound by two classes",
     [] {
         // The second class has a different command name but gives Broken as its C++ type, and a
         // type may belong to one class only.
         return std::vector<Group>{Group()
                                       .add(bindClass<Broken>("Broken").destructor())
                                       .add(bindClass<Broken>("Other", "Broken").destructor())};
     },
     "Other: its type Broken is bound by the class Broken"},
    {"names with blanks",
     [] {
         // Names become words in Tcl commands and lists, where a blank would split them in two.
         return std::vector<Group>{
             Group().add(bindClass<Broken>("Broken").destructor().method<&Broken::twice>("tw ice"))};
     },
     "Broken: the method \"tw ice\" needs a name without blanks"},
    {"a type no declaration names",
     [] {
         // A result and a parameter are reported differently, and the parameter by its declared
         // name: "count thing" gives thing for the second one.
         return std::vector<Group>{
             Group().function<&makeNameless>("makeNameless").function<&useNameless>("useNameless", "count thing")};
     },
     "makeNameless: its result is of a type no declaration names\n"
     "useNameless: its parameter thing is of a type no declaration names"},
};

TEST(Declaration, UnresolvableDeclarationsAreRefusedWithTheirFaults)
{
    for (const FaultCase& c : faultCases) {
        std::vector<Group> groups = c.groups();
        std::vector<Group*> pointers;
        // The pointers refer to elements of `groups`, which is not resized afterwards, so they
        // stay valid through the call.
        for (Group& group : groups)
            pointers.push_back(&group);
        EXPECT_EQ(resolveGroups(pointers), c.faults) << c.what;
        // A refusal must leave no trace: Broken has no class linked to it and its base has nothing
        // entered in `accepted`. Something left behind would also disturb the cases that follow.
        EXPECT_EQ(typeOf<Broken>().cls, nullptr) << c.what;
        EXPECT_TRUE(typeOf<Unbound>().accepted.empty()) << c.what;
    }
}

// The first call succeeds and only the second is refused, which is why resolveProbe keeps its
// result.
TEST(Declaration, AGroupIsResolvedOnce)
{
    Group group = Group().function<&tokenValue>("tokenValue", "value");
    EXPECT_EQ(resolveGroups({&group}), "");
    EXPECT_EQ(resolveGroups({&group}), "a group is resolved twice");
}

TEST(Declaration, OneClassDeclarationMakesItsRowsTypeAndTables)
{
    ASSERT_EQ(resolveProbe(), "");
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Command& row : probeGroup.rows)
        rows.push_back({row.name, row.params});
    // Both constructors share the row new_Probe, an attribute makes a setter row and then a getter
    // row, and the class command follows the members. The indexes used below depend on this order.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"new_Probe", ""},
        {"delete_Probe", "self"},
        {"Probe_value_set", "self value"},
        {"Probe_value_get", "self"},
        {"Probe_twice", "self"},
        {"Probe_copy", "self"},
        {"Probe", ""},
        {"makeToken", "value"},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(typeOf<Probe>().mangled, "_p_Probe");
    EXPECT_EQ(typeOf<Probe>().readable, "Probe *");
    ClassInfo* cls = typeOf<Probe>().cls;
    ASSERT_NE(cls, nullptr);
    // The class tables point at the rows inside probeGroup and hold no copies, so the rows must
    // not move once the group is resolved.
    EXPECT_EQ(cls->constructor, &probeGroup.rows[0]);
    EXPECT_EQ(cls->methodTable.at("twice"), &probeGroup.rows[4]);
    ASSERT_EQ(cls->attributeTable.size(), 1u);
    EXPECT_EQ(cls->attributeTable[0].option, "-value");
    EXPECT_EQ(cls->attributeTable[0].get, &probeGroup.rows[3]);
    EXPECT_EQ(cls->attributeTable[0].set, &probeGroup.rows[2]);
    // These are the lines a script sees when no constructor fits its arguments.
    EXPECT_EQ(probeGroup.rows[0].prototypes, (std::vector<std::string>{"Probe::Probe()", "Probe::Probe(int)"}));
}

// The package creates its commands in the order of the table the script-level test
// checks as a set.
TEST(Declaration, ThePackageCreatesItsCommandsInTableOrder)
{
    std::ifstream file(std::string(RUVON_TEST_SOURCE_DIR) + "/tests/tcl/commands.test");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The table is read out of the Tcl test as text, so that both tests share one list. It runs
    // from the brace after this marker to the next closing brace, so the list cannot contain
    // braces of its own.
    size_t start = text.find("set expectedCommands {");
    ASSERT_NE(start, std::string::npos);
    start = text.find('{', start) + 1;
    std::istringstream words(text.substr(start, text.find('}', start) - start));
    std::vector<std::string> expected{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};

    Tcl_Interp* interp = Tcl_CreateInterp();
    // The interpreter serves only to run the package's initialisation. The rows belong to the
    // groups, so they can be read after it is deleted.
    ASSERT_EQ(Ruvon_Init(interp), TCL_OK);
    Tcl_DeleteInterp(interp);
    std::vector<std::string> actual;
    for (const Group* group : commandGroups())
        for (const Command& row : group->rows)
            actual.push_back(row.name);
    // A new command must be added to the Tcl list in its place and counted here as well; the
    // separate count makes a missing or extra row easy to see.
    EXPECT_EQ(actual.size(), 133u);
    EXPECT_EQ(actual, expected);
}

} // namespace

// The development package declares its command the same way, with the same messages.
TEST(DevPackage, ItsCommandConvertsAndReportsLikeThePackagesOwn)
{
    Tcl_Interp* interp = Tcl_CreateInterp();
    ASSERT_EQ(Ruvon_Init(interp), TCL_OK);
    // The base package is initialised first, since the scripts below use its Window and Settings
    // types.
    ASSERT_EQ(Ruvon_dev_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    // Each script fails while its arguments are checked, so the player is never started. A
    // reference parameter tells a null pointer, a ValueError, from an object of the wrong type, a
    // TypeError; with too few arguments the message names the first one missing.
    const std::pair<const char*, const char*> cases[] = {
        {"ruvon::dev::player NULL Karvelin data/sync/timeline.txt -1",
         "ValueError invalid null reference in method '::ruvon::dev::player', argument 1 of type 'Window &'"},
        {"ruvon::dev::player [Settings s] Karvelin data/sync/timeline.txt 0",
         "TypeError in method '::ruvon::dev::player', argument 1 of type 'Window &'"},
        {"ruvon::dev::player NULL",
         "Wrong number of arguments :::ruvon::dev::player window title timeline editorPort  argument 2"},
    };
    for (const auto& [script, expected] : cases) {
        EXPECT_EQ(Tcl_Eval(interp, script), TCL_ERROR) << script;
        EXPECT_STREQ(Tcl_GetStringResult(interp), expected) << script;
    }
    Tcl_DeleteInterp(interp);
}
