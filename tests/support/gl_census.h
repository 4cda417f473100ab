#ifndef KORVO_TESTS_SUPPORT_GL_CENSUS_H_
#define KORVO_TESTS_SUPPORT_GL_CENSUS_H_

#include <GLES3/gl3.h>

#include <ostream>
#include <vector>

namespace korvo::test {

// Every live name of each kind on the current context, names 1 to `scan`.
struct Census {
  std::vector<GLuint> textures, buffers, framebuffers, vertex_arrays, programs, shaders, samplers,
      renderbuffers, queries, transform_feedbacks;
  // How many of each kind, in the order of the fields.
  std::vector<size_t> Counts() const {
    return {textures.size(),           buffers.size(),       framebuffers.size(),
            vertex_arrays.size(),      programs.size(),      shaders.size(),
            samplers.size(),           renderbuffers.size(), queries.size(),
            transform_feedbacks.size()};
  }
  bool operator==(const Census& o) const {
    return textures == o.textures && buffers == o.buffers && framebuffers == o.framebuffers &&
           vertex_arrays == o.vertex_arrays && programs == o.programs && shaders == o.shaders &&
           samplers == o.samplers && renderbuffers == o.renderbuffers && queries == o.queries &&
           transform_feedbacks == o.transform_feedbacks;
  }
};
std::ostream& operator<<(std::ostream& out, const Census& c);
Census TakeCensus(GLuint scan = 256);

// The objects an app makes first on a new context, whose names start over: textures 1-3,
// buffers 1-3 (each 16 bytes long, as a renderer's context mark is, with the app's own bytes),
// vertex array 1, program 1.
void MakeAppObjects();
// The app's three buffers still hold the app's bytes.
bool AppBuffersIntact();

}  // namespace korvo::test

#endif  // KORVO_TESTS_SUPPORT_GL_CENSUS_H_
