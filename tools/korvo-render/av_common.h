#ifndef KORVO_TOOLS_KORVO_RENDER_AV_COMMON_H_
#define KORVO_TOOLS_KORVO_RENDER_AV_COMMON_H_

// What the FFmpeg reader and writer share: error texts, FFmpeg's log, and an I/O context over
// an OutputFile so that video files appear under their name only when complete.

#include <cstdio>
#include <string>

extern "C" {
#include <libavformat/avio.h>
}

namespace korvo {

// FFmpeg's text for an AVERROR code ("Invalid data found when processing input").
std::string AvErrorText(int code);

// FFmpeg logs to stderr by default, many lines per file. The tool keeps them to itself: with
// `verbose` every line of level info and above goes to stderr prefixed "korvo-render: ffmpeg:",
// otherwise none is shown. Either way the last error and the last warning are kept for the
// tool's own one line.
void RouteAvLog(bool verbose);
// The last error-level line FFmpeg logged since the previous call, without its line end and
// its context's "[name @ address]"; empty when there was none.
std::string TakeLastAvError();
// The same for the last error or warning that `context` (an AVFormatContext, say) logged.
std::string TakeAvComplaint(const void* context);

// An AVIOContext that writes through `stream` (and seeks in it, as the MP4, MOV and WebM
// muxers do to finish their indexes). Null when out of memory. Free with FreeFileIo.
AVIOContext* FileIo(FILE* stream);
void FreeFileIo(AVIOContext** io);

}  // namespace korvo

#endif  // KORVO_TOOLS_KORVO_RENDER_AV_COMMON_H_
