#ifndef KORVO_TESTS_GUEST_GL_STATE_TABLE_H_
#define KORVO_TESTS_GUEST_GL_STATE_TABLE_H_

#include <GLES3/gl32.h>

#include <vector>

namespace korvo::test {

// Every row of the OpenGL ES 3.2 state tables (and the extension states the library meets),
// each with what the guard does about it. The state dump reads this table, and the guard
// contract in the README names each row under its disposition; a row with neither fails
// guest_test's StateTable cases.

// How the dump reads a row.
enum class Get {
  kNone,              // not read: the state of an object, a limit or a string
  kInteger,           // glGetIntegerv, `count` values
  kInteger64,         // glGetInteger64v
  kFloat,             // glGetFloatv, `count` values
  kBoolean,           // glGetBooleanv, `count` values
  kEnabled,           // glIsEnabled
  kUnit,              // glGetIntegerv on each texture unit the dump reads
  kAttribute,         // glGetVertexAttribiv on each attribute the dump reads (of the bound array)
  kAttributeFloat,    // glGetVertexAttribfv, 4 values
  kAttributePointer,  // glGetVertexAttribPointerv
  kIndexed,           // glGetIntegeri_v on the indices the dump reads
  kIndexed64,         // glGetInteger64i_v on the indices the dump reads
  kIndexedEnabled,    // glIsEnabledi on each draw buffer the dump reads
  kIndexedBoolean,    // glGetBooleani_v on each draw buffer the dump reads, `count` values
  kDrawBuffers,       // GL_DRAW_BUFFERi of the bound draw frame buffer, i below GL_MAX_DRAW_BUFFERS
  kQuery,             // glGetQueryiv(pname's target, GL_CURRENT_QUERY)
};

// What the guard does about a row. kGuarded: the guard sets it for the draw, or the library's
// calls change it, and it is put back as found. Every other value names the reason, a README
// guard-contract entry, why the row cannot change the library's draws.
enum class Disposition {
  kGuarded,
  kSwitchedOff,     // used only by a test or mode the guard turns off for the draw
  kUnused,          // the library's draws do not use it
  kAsTheAppLeftIt,  // used as the app left it, on purpose
  kObjectState,     // the state of one object, not the context's
  kImplementation,  // fixed by the implementation or the context's creation
  kCounts,          // the app's active queries: they count the library's draws too
  kError,           // the error flag: logged and cleared as the app's
};

struct StateRow {
  const char* table;  // the state table's title
  const char* name;   // the get value, as the README names it
  GLenum pname;
  Get get;
  int count;              // values read for kInteger, kFloat, kBoolean
  int version;            // the ES version that has it (major * 10 + minor)
  const char* extension;  // or the extension that has it
  Disposition disposition;
};

const std::vector<StateRow>& StateTable();

// The README marker of each disposition's entry in the guard contract.
const char* ContractEntry(Disposition disposition);

}  // namespace korvo::test

#endif  // KORVO_TESTS_GUEST_GL_STATE_TABLE_H_
