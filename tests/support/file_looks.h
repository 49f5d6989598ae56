// Which files of a folder one thread looks at with stat or lstat: a test of
// the rule that the window's thread never waits on a repository's files (a
// network mount that stops answering holds every such call for as long as
// it likes). Linking this replaces the C library's stat and lstat in the
// test program with ones that pass every call through and, while a
// File_Looks is alive, note those made on its thread.
#pragma once

#include <string>
#include <vector>

namespace brenvik::testkit {

class File_Looks {
public:
    // Notes the calls of the constructing thread on paths inside `folder`.
    explicit File_Looks(std::string folder);
    ~File_Looks();
    File_Looks(const File_Looks&) = delete;
    File_Looks& operator=(const File_Looks&) = delete;

    // The paths looked at so far, in order.
    std::vector<std::string> seen() const;
    // Stops noting until resume (the test's own looks).
    void pause();
    void resume();
};

}  // namespace brenvik::testkit
