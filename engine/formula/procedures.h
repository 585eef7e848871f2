#pragma once
// Procedures and modules of the program language: the procedure table with the parameters
// and locals of each procedure, the USES list of modules, the local variables created
// around a call (one instance per active call, so recursion works), the symbol section
// that compiled program files carry, and the lookups the host makes about the loaded
// program.  Works on the variable table of rynvars.h (`VariableEntryAt`).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formula/rynvars.h"
#include "engine/storage/mem_file.h"

namespace vortelle {

inline constexpr uint16_t kMaxProcedures = 512;
inline constexpr uint16_t kMaxUsesModules = 32;

struct ProcedureLocal {
    std::string name;
    uint8_t valueType = 0;
    uint8_t byReference = 0;
    uint8_t array = 0;
    uint32_t extra = 0;
    std::vector<uint16_t> instances;  // variable indexes standing for it, newest last
    DimensionRecord dims;
};

struct ProcedureRec {
    std::string name;
    uint8_t moduleLevel = 0;  // 1 = the main program
    uint8_t kind = 0;      // with `reserved`: the entry position of the procedure's code
    uint8_t reserved = 0;
    uint16_t paramCount = 0;  // the first entries of `locals` are the parameters
    uint8_t resultType = 0;   // 0: no result
    std::vector<ProcedureLocal> locals;
};

// Procedure n is ProcedureTable[n - 1]; a module's level is its place in UsesList + 1.
extern std::vector<std::unique_ptr<ProcedureRec>> ProcedureTable;
extern std::vector<std::string> UsesList;

ProcedureRec* ProcedureOf(uint16_t n);  // nil for 0 or beyond the count
// The module's place in the USES list + 1 (its module level), 0 when not listed.
uint16_t UsesModuleLevel(std::string_view name);

uint16_t FindProcedure(std::string_view name);
// Parses a procedure head: name, optional "(" parameter groups separated by ";" ")",
// optional ":" result type.  The parameters become variables of the compilation.
uint16_t DefineProcedure(std::string_view text, uint8_t kind, int& position, uint16_t& error);
void AddProcedureLocal(uint16_t procedure, std::string_view name, uint8_t type,
                       const DimensionRecord* dims, bool array, bool byReference, uint32_t extra);
// One new variable per entry; with push the entries' instance stacks receive them.
uint16_t InstantiateLocals(std::vector<ProcedureLocal>& list, bool push);
void PopLocalInstances(std::vector<ProcedureLocal>& list);
uint16_t LocalVarRef(uint16_t index);
bool AddUsesModule(std::string_view name, uint16_t& error);
void ClearUsesList();
void FreeProcedureTable();
// The part of `PushVariableScope` / `PopVariableScope` that concerns this unit.
void SaveProcedureTables();
void RestoreProcedureTables();
std::string ProcedureNameOf(uint16_t n);
uint8_t ProcedureResultType(uint16_t n);

// For the host: the procedures of module level 1 of the loaded program.
uint16_t CountProcedures();
std::string ProcedureName(uint16_t n);
std::string ProcParamLetters(uint16_t n);

// The symbol section of a compiled program: the variable table and the procedure table.
// Written into and read from a byte image; the reader's status is 2 when it runs past the
// end of the image.  `LoadProgramSymbols` gives 0, 1 (more than 512 variables or
// procedures, or a damaged dimension record) or the reader's status.
void SaveProgramSymbols(std::string& image);
uint16_t LoadProgramSymbols(std::string_view image, std::size_t& position);

// The symbol section written into and read from a compiled program file's image: the
// image's status (`MemFileStatus`), or for loading 1 for more than 512 variables or
// procedures.
uint16_t SaveCompiledProgram(MemFileBuffer& buffer);
uint16_t LoadCompiledProgram(MemFileBuffer& buffer);

// The unit's start state (part of the variables' module start).
void InitProcedures();

}  // namespace vortelle
