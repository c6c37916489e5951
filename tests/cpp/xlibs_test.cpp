// xlibs_test.cpp -- the stubs through which the runtime calls the X
// libraries: the first call of any of them loads the libraries and reaches
// its function with every argument (integers, pointers, doubles, variable
// arguments); each test runs in a process of its own, so each begins with
// the libraries unloaded.

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include "quarrion.h"

// From <X11/Xlib.h>, whose macros (None, Bool) clash with GoogleTest's names.
extern "C" {
void* XVaCreateNestedList(int unused, ...);
int XFree(void* data);
}

namespace {

// A pattern made by fontconfig itself, without the stubs.
FcPattern* pattern_without_stubs() {
    void* lib = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr);
    auto create = reinterpret_cast<FcPattern* (*)()>(dlsym(lib, "FcPatternCreate"));
    EXPECT_NE(create, nullptr);
    return create ? create() : nullptr;
}

TEST(XlibStubs, FirstCallKeepsItsDoubleArgument) {
    FcPattern* pattern = pattern_without_stubs();
    ASSERT_NE(pattern, nullptr);
    // The first call through a stub: it loads the libraries on its way.
    ASSERT_TRUE(FcPatternAddDouble(pattern, FC_SIZE, 12.5));
    double size = 0;
    EXPECT_EQ(FcPatternGetDouble(pattern, FC_SIZE, 0, &size), FcResultMatch);
    EXPECT_EQ(size, 12.5);
    FcPatternDestroy(pattern);
}

TEST(XlibStubs, FirstCallPassesVariableArguments) {
    char a[] = "a", b[] = "b";
    int one = 1, two = 2;
    // XVaCreateNestedList copies its name/value pairs up to the null name.
    struct Pair {
        char* name;
        void* value;
    };
    auto* list = static_cast<Pair*>(XVaCreateNestedList(0, a, &one, b, &two, nullptr));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0].name, a);
    EXPECT_EQ(list[0].value, &one);
    EXPECT_EQ(list[1].name, b);
    EXPECT_EQ(list[1].value, &two);
    EXPECT_EQ(list[2].name, nullptr);
    XFree(list);
}

TEST(XlibStubs, LoadingTwiceAnswersAlike) {
    EXPECT_EQ(Quarrion_LoadXLibraries(nullptr), TCL_OK);
    EXPECT_EQ(Quarrion_LoadXLibraries(nullptr), TCL_OK);
    FcPattern* pattern = FcPatternCreate();
    ASSERT_NE(pattern, nullptr);
    FcPatternDestroy(pattern);
}

} // namespace
