// Test versions of the functions a web-log program supplies to the common layer (memUsed,
// CleanUp, CreateTmpFile), with hooks for tests to steer and observe them.
#ifndef LOGVANE_COMMON_TEST_SUPPORT_H_
#define LOGVANE_COMMON_TEST_SUPPORT_H_

#include <string>
#include <vector>

namespace lvtest {

// Folder in which CreateTmpFile makes "run<extension>"; empty makes CreateTmpFile answer null.
void SetTmpFolder(const std::string& folder);
// The path CreateTmpFile uses for extension, or "" when no folder is set.
std::string TmpFilePath(const std::string& extension);
// Calls of CleanUp so far and the flag of the last one (-1 before any).
int CleanUpCalls();
int LastCleanUpFlag();
// A function CleanUp runs after recording its call (null for none), as a program's clean-up
// that itself fails would.
void SetCleanUpHook(void (*hook)());
// A function CreateTmpFile runs before it opens anything (null for none), as a program's
// CreateTmpFile that fails fatally would.
void SetCreateTmpFileHook(void (*hook)());
// The whole content of a file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);
// A new empty folder under the test temporary folder; removed by RemoveTree.
std::string MakeTempFolder();
void RemoveTree(const std::string& path);
// Open descriptors of this process (from /proc/self/fd).
int OpenDescriptorCount();
// Runs a Python script under /usr/bin/python3 with a file of input lines as its argument and
// answers its output lines; false when the interpreter cannot be run or fails.
bool RunPython(const std::string& script, const std::vector<std::string>& input,
               std::vector<std::string>* output);
// Lower-case hexadecimal of bytes, and back.
std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);

}  // namespace lvtest

#endif  // LOGVANE_COMMON_TEST_SUPPORT_H_
