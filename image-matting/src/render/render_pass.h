#ifndef OSTRA_RENDER_RENDER_PASS_H_
#define OSTRA_RENDER_RENDER_PASS_H_

#include <GLES3/gl3.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "image-matting/src/opengl/gl_context_mark.h"
#include "image-matting/src/opengl/gl_name.h"
#include "image-matting/src/opengl/gl_program.h"
#include "image-matting/src/opengl/gl_state.h"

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

  // Makes app_sampler and learns whether external textures can be sampled.
  void CreateAppSampler();
};

// The text of a fragment program that samples `image` as a sampler2D, made to sample a
// GL_TEXTURE_EXTERNAL_OES texture instead (a camera's or a video decoder's SurfaceTexture).
std::string ExternalImageVariant(const std::string& fragment);

// Create's first step. Ends the life of `*objects`: their names are deleted when their
// context is current, and forgotten (with an info line under `tag`) when it is not. Returns
// the mark for the objects about to be built on the current context (the old one when the
// context is the same), or null when no context is current.
std::unique_ptr<GLContextMark> RenewContextObjects(std::unique_ptr<ContextObjects>* objects,
                                                   const char* tag);
// Destruction: deletes the names when their context is current; otherwise forgets them with
// one warning under `tag`.
void DropContextObjects(std::unique_ptr<ContextObjects>* objects, const char* tag);

// The full-viewport rectangle of a renderer: positions and up to two sets of texture
// coordinates in one buffer, and one element buffer. Buffers are shared between contexts that
// share objects; vertex arrays are not, so the rectangle keeps one vertex array per context it
// drew on. A draw uses the one that is the rectangle's on the current context: a vertex array
// of that name whose element buffer is the rectangle's (a buffer name no other owner can
// hold); on a context where none is, it makes one.
class Rectangle {
 public:
  static constexpr int kMaxTexCoordSets = 2;
  // One per context drawn on, with the texture coordinate set it reads.
  struct VertexArray {
    GLuint name;
    int set;
  };

  Rectangle() = default;
  // Deletes the vertex arrays that are its own on the current context; those of other
  // contexts are left (with one warning), since their names there are not known to be ours.
  ~Rectangle();
  Rectangle(const Rectangle&) = delete;
  Rectangle& operator=(const Rectangle&) = delete;

  // 4 vertices of 3 floats; `sets` of 4 vertices of 2 floats; 6 indices.
  bool Create(const float* positions, const float* const* tex_coords, int sets,
              const uint16_t* indices);
  bool created() const { return static_cast<bool>(vertices_) && static_cast<bool>(elements_); }
  GLuint vertex_buffer() const { return vertices_.get(); }
  GLuint element_buffer() const { return elements_.get(); }

  // One draw's vertex array, reading texture coordinate set `set`.
  class Binding {
   public:
    Binding(const Rectangle& rectangle, GLStateGuard* state, int set);
    ~Binding() = default;
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

    void UseTexCoords(int set);
    void Draw() const;

   private:
    const Rectangle& rectangle_;
    GLStateGuard* state_;
    VertexArray* array_ = nullptr;
  };

  // The vertex arrays made so far, one per context.
  size_t vertex_arrays() const { return vertex_arrays_.size(); }
  GLuint vertex_array(size_t i) const {
    return i < vertex_arrays_.size() ? vertex_arrays_[i].name : 0;
  }

 private:
  // Whether `vertex_array` is this rectangle's on the current context; binds it (leaving it
  // bound when it is).
  bool IsOwn(GLuint vertex_array, GLStateGuard* state) const;
  // The bound vertex array records this rectangle's element buffer.
  bool RecordsOwnElements() const;

  GLBufferName vertices_;
  GLBufferName elements_;
  int sets_ = 0;
  mutable std::vector<VertexArray> vertex_arrays_;
};

// The frame buffer the off-screen passes draw into. Frame buffers are not shared between
// contexts either: one is kept per context drawn on, and each pass attaches its target (a
// texture, which contexts do share). A draw uses the one that is the renderer's on the current
// context: a frame buffer of that name with one of the renderer's target textures attached.
class PassFramebuffer {
 public:
  PassFramebuffer() = default;
  // Deletes the frame buffers that are its own on the current context; those of other contexts
  // are left, with one warning.
  ~PassFramebuffer();
  PassFramebuffer(const PassFramebuffer&) = delete;
  PassFramebuffer& operator=(const PassFramebuffer&) = delete;

  // The renderer's new target textures. Its frame buffers may have these or earlier ones
  // attached (a frame buffer of another context keeps a deleted texture attached).
  void AddTargets(const std::vector<GLuint>& textures);
  // Binds this context's frame buffer for drawing (made on first use) through `state`;
  // returns its place among the contexts' frame buffers.
  size_t Bind(GLStateGuard* state);
  // Binds the frame buffer at `place`, made on the same context and in the same draw as the
  // one that another PassFramebuffer's Bind found there (made here now when there is none):
  // it needs no check of its own.
  void BindCompanion(size_t place, GLStateGuard* state);
  // With it bound: `texture` becomes the target; its old texels need not be loaded.
  void Attach(GLuint texture);
  // With it bound: `count` textures on colour attachments 0.., drawn all at once; only the
  // first time, or when they change (the attachments are the frame buffer's, as is the list
  // of draw buffers). Their old texels need not be loaded.
  void AttachAll(const GLuint* textures, int count);
  // With it bound: `texture` becomes the target; only the rectangle (x, y, width, height),
  // which the pass rewrites, need not be loaded.
  void AttachRegion(GLuint texture, GLint x, GLint y, GLsizei width, GLsizei height);
  // Binds again, within the same draw, the frame buffer that Bind found or made.
  void Rebind(GLStateGuard* state) const { state->BindDrawFramebuffer(bound_); }
  size_t framebuffers() const { return framebuffers_.size(); }
  GLuint framebuffer(size_t i) const { return i < framebuffers_.size() ? framebuffers_[i] : 0; }

 private:
  // Binds `framebuffer` when it is this one's on the current context; its target in *attached.
  bool IsOwn(GLuint framebuffer, GLStateGuard* state, GLuint* attached) const;
  // Makes a frame buffer for the current context, binds it and returns its place.
  size_t AddForThisContext(GLStateGuard* state);
  // `texture` is one of the targets this frame buffer was given.
  bool IsTarget(GLuint texture) const;

  std::vector<GLuint> targets_;
  std::vector<GLuint> framebuffers_;
  GLuint bound_ = 0;
  GLuint attached_ = 0;
  int attached_count_ = 1;
};

// One program of a pass, with its uniforms looked up once after linking and its sampler
// units set once. Float uniforms are set only when their value changes; the values live in
// the program, which contexts sharing objects share.
class RenderPass {
 public:
  RenderPass() = default;
  RenderPass(const RenderPass&) = delete;
  RenderPass& operator=(const RenderPass&) = delete;
  RenderPass(RenderPass&&) = default;
  RenderPass& operator=(RenderPass&&) = default;

  // `samplers`: the sampler uniforms, the i-th on unit i. `floats`: the float uniforms that
  // SetFloat sets by their index in this list. False (with the program's log lines) on failure.
  bool Build(const std::string& vertex, const std::string& fragment,
             std::initializer_list<const char*> samplers,
             std::initializer_list<const char*> floats);
  bool built() const { return program_ != nullptr; }
  GLuint id() const { return program_ != nullptr ? program_->GetId() : 0; }

  // Makes the program current (through the draw's guard).
  void Use(GLStateGuard* state) const;
  // With the program current.
  void SetFloat(int index, float value);
  // The same for other kinds of uniform, each set only when its value changes.
  void SetInt(int index, GLint value);
  void SetInt2(int index, GLint x, GLint y);
  void SetFloat2(int index, float x, float y);
  // Location of the `index`-th uniform of Build's list, -1 when the program has none.
  GLint uniform(int index) const {
    return index >= 0 && static_cast<size_t>(index) < floats_.size()
               ? floats_[static_cast<size_t>(index)]
               : -1;
  }

 private:
  std::unique_ptr<GLProgram> program_;
  // True when there is nothing to set: uniform `index` holds (a, b) already, or the program has
  // no such uniform. Records (a, b) as what the uniform holds.
  bool Holds(int index, float a, float b);

  std::vector<GLint> floats_;
  std::vector<float> values_;
  std::vector<float> seconds_;
  std::vector<bool> set_;
};

}  // namespace ostra

#endif  // OSTRA_RENDER_RENDER_PASS_H_
