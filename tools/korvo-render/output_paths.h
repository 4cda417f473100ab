#ifndef KORVO_TOOLS_KORVO_RENDER_OUTPUT_PATHS_H_
#define KORVO_TOOLS_KORVO_RENDER_OUTPUT_PATHS_H_

// Output names: the frames directory's, and the checks every output name passes first.

#include <string>
#include <vector>

namespace korvo {

// The name of frame `number` (from 1) in a frames directory: "frame_000001.png".
std::string FrameName(int number);

struct OutputPath {
  std::string option;  // how the user named it, for the message: "--out", "--sheet"
  std::string path;
  bool directory = false;  // a directory of numbered frames (FrameName)
  // For a directory: the frames the run writes are 1, 1 + every, 1 + 2 every, ... up to
  // `frame_limit` (0: as many as the input has).
  int frame_limit = 0;
  int frame_every = 1;
  // A name the tool chose itself (the demo's sheet): written over without --force.
  bool tool_named = false;
};

// Checks a run's output names before anything is read or written. Empty when they are
// fine; otherwise one line naming the trouble:
// - an output that is one of the inputs, or two outputs that are one file, by device and inode
//   (so hard and symbolic links count) or, for names that do not exist yet, by their
//   resolved paths; a frames directory counts as every frame it will hold;
// - an output that exists already (for a directory: any frame the run writes), unless `force`
//   or the tool chose the name;
// - a file output that is a directory, or a frame directory that is a file.
std::string CheckOutputPaths(const std::vector<std::string>& inputs,
                             const std::vector<OutputPath>& outputs, bool force);

}  // namespace korvo

#endif  // KORVO_TOOLS_KORVO_RENDER_OUTPUT_PATHS_H_
