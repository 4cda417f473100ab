/*
 * Keeps per-thread counts of open abandon scopes and deleted names; scopes nest, so released names
 * are forgotten until the outermost ends.
 */
#include "image-matting/src/opengl/gl_name.h"

namespace ostra {

namespace {
thread_local int g_abandon_depth_ = 0;
thread_local uint64_t g_deletions_ = 0;
}  // namespace

ScopedGLAbandon::ScopedGLAbandon() { ++g_abandon_depth_; }
ScopedGLAbandon::~ScopedGLAbandon() { --g_abandon_depth_; }
bool ScopedGLAbandon::Active() { return g_abandon_depth_ > 0; }

uint64_t GLDeletions() { return g_deletions_; }
void NoteGLDeletion() { ++g_deletions_; }

}  // namespace ostra
