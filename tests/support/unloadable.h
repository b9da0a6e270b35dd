// Libraries that are there but cannot be loaded, for the tests of what the
// driver says of its run-time libraries: a file that is no library, and a
// library whose own dependency is missing (built by the C compiler, its
// dependency removed afterwards).
#pragma once
#include <cstdlib>
#include <string>

namespace katest {

enum class Unloadable { kNotALibrary, kDependencyMissing };

// Each kind and the loader's words for why it does not load.
struct UnloadableCase {
    Unloadable kind;
    const char* reason;
};
inline constexpr UnloadableCase kUnloadableCases[] = {
    {Unloadable::kNotALibrary, "invalid ELF header"},
    {Unloadable::kDependencyMissing, "libkagone.so: cannot open shared object file"},
};

// Makes folder/name of the kind asked for: true when made.
inline bool makeUnloadable(const std::string& folder, const std::string& name, Unloadable kind)
{
    const std::string in = "cd '" + folder + "' && ";
    if (kind == Unloadable::kNotALibrary)
        return std::system((in + "seq 1 100 > '" + name + "'").c_str()) == 0;
    return std::system((in +
                        "printf 'int kaGone(void) { return 1; }\\n' > gone.c && "
                        "printf 'int kaGone(void); int kaUses(void) { return kaGone(); }\\n' > uses.c && "
                        "cc -shared -fPIC -o libkagone.so gone.c && "
                        "cc -shared -fPIC -o '" +
                        name +
                        "' uses.c -L. -lkagone -Wl,--no-as-needed && "
                        "rm -f libkagone.so gone.c uses.c")
                           .c_str()) == 0;
}

}  // namespace katest
