#pragma once
// Plug-ins: shared libraries that add commands to a program.  A plug-in library exports
// these C functions:
//
//   const char* PlugInClass(void);        the class name it registers, "<base>.PlugInClass"
//   const char* getname(void);            the caption of its command
//   int DisplayForm(const char* path);    works on the file at `path`; -1 (True) when the
//                                         program is to read the file back
//   void PlugInCreate(void);              optional: called when an object is made
//   void PlugInDestroy(void);             optional: called when it is dropped
//
// A class is made by its class name once the library that declares it has been registered
// (`registerServer`, which loads the library and checks its exports).  Libraries are loaded
// only from folders the program names, and only when neither the library nor its folder
// can be written by another user (a library anyone could replace would run anyone's code).

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::plugins {

// The folders plug-ins may be loaded from (absolute paths); all others are refused.
void setAllowedFolders(std::vector<std::string> folders);
const std::vector<std::string>& allowedFolders();

// "" when `path` is a regular file directly inside an allowed folder and neither the file
// nor the folder is writable by group or others or owned by another user (root aside);
// otherwise why not.
std::string unsafeReason(const std::string& path);

// Registers the plug-in class of the library at `path`: checks where it lies, loads it,
// checks that it exports PlugInClass, getname and DisplayForm, and records its class name.
// "" on success, else the reason.  A later registration of the same class replaces it.
std::string registerServer(const std::string& path);

// The library registered for a class name, if any; and forgetting every registration.
std::optional<std::string> registeredLibrary(const std::string& className);
void clearRegistrations();

// One plug-in object: the library stays loaded while it lives.
class PlugIn {
public:
    // Makes an object of a registered class; null with `error` set when the class is not
    // registered, its library cannot be loaded (or no longer lies safely), or no longer
    // declares that class.
    static std::unique_ptr<PlugIn> create(const std::string& className, std::string* error);
    ~PlugIn();
    PlugIn(const PlugIn&) = delete;
    PlugIn& operator=(const PlugIn&) = delete;

    // The plug-in's caption, or nothing when it gives none (a null pointer).  At most 1024
    // bytes are read.
    std::optional<std::string> getname();
    // The plug-in's answer for the file at `path`.
    int DisplayForm(const std::string& path);

private:
    struct Exports;
    PlugIn(void* handle, std::unique_ptr<Exports> exports);
    void* handle_;
    std::unique_ptr<Exports> exports_;
};

}  // namespace platform::plugins
