#ifndef OSTRA_RENDER_CONTEXT_OBJECTS_H_
#define OSTRA_RENDER_CONTEXT_OBJECTS_H_

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "image-matting/src/opengl/gl_context_mark.h"
#include "image-matting/src/opengl/gl_name.h"
#include "image-matting/src/opengl/gl_texture.h"
#include "image-matting/src/opengl/gl_vertex_buffer.h"
#include "image-matting/src/render/render_pass.h"

namespace ostra {

// Everything a renderer builds on one GL context (or the contexts sharing its objects), with
// the mark that tells whether that context is current. Rebuilding means replacing it; a lost
// context's objects are dropped by DropContextObjects without deleting a name.
struct ContextObjects {
  virtual ~ContextObjects() = default;
  GLContextMark mark;
  // Samples app textures with the renderer's own filtering and wrapping (linear, clamped),
  // whatever the app set on them: an app texture left with a mipmap filter and no mipmaps
  // would sample as black.
  GLSamplerName app_sampler;
  // The driver offers GL_OES_EGL_image_external_essl3: camera textures can be sampled.
  bool external_textures = false;
  // False after a Create that found no context: the draw refuses, and says what is missing.
  bool complete = true;

  // The picture, as both renderers take it in: the frame's plane textures (or the app's
  // texture in slot 0), the full-viewport rectangle, and the programs that show one RGBA
  // picture, of a 2D texture and of a camera's external texture.
  std::unique_ptr<GLTexture> texture;
  GLVertexBuffer rectangle;
  RenderPass rgba;
  RenderPass rgba_external;

  // Makes app_sampler.
  void CreateAppSampler();
  // Learns from the driver's extensions whether external textures can be sampled.
  void LearnExtensions();
  // Create's: builds `pass` as the renderer's next pass, on the slot of Create's context (see
  // RenderPass::Build). A pass that fails is not drawn with on any context.
  bool BuildPass(RenderPass* pass, GLContextSlot* slot, GLStateGuard* state,
                 const std::string& vertex, const std::string& fragment,
                 std::initializer_list<const char*> samplers,
                 std::initializer_list<const char*> uniforms,
                 std::initializer_list<RenderPass::Constant> constants = {});
  // The draw's, once it found its slot: every pass built takes its program of that context,
  // made there on the renderer's first draw. False, with one line, when one cannot be made.
  bool SelectPrograms(GLContextSlot* slot, GLStateGuard* state);
  // How many passes were built; the passes built after the first `count` are no longer drawn
  // with, and their programs on `slot` (Create's context, the only one they were made on) go.
  size_t passes_built() const { return passes_.size(); }
  void DropPassesFrom(size_t count, GLContextSlot* slot);

 private:
  std::vector<RenderPass*> passes_;
};

// Create's first step. Ends the life of `*objects`: their names are deleted when their
// context is current, and forgotten (with an info line under `tag`) when it is not. Returns
// the mark for the objects about to be built on the current context (the old one when the
// context is the same), or null when no context is current.
std::unique_ptr<GLContextMark> RenewContextObjects(std::unique_ptr<ContextObjects>* objects,
                                                   const char* tag);
// Destruction: deletes the names when their context is current; otherwise forgets them with
// one warning under `tag`.
void DropContextObjects(std::unique_ptr<ContextObjects>* objects, const char* tag);

}  // namespace ostra

#endif  // OSTRA_RENDER_CONTEXT_OBJECTS_H_
