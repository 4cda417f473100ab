// The run's warnings and its summary.

#include "tools/korvo-render/run_report.h"

#include <cstdio>
#include <filesystem>

#ifdef KORVO_RENDER_FFMPEG
#include "tools/korvo-render/av_writer.h"
#endif

namespace korvo::render {

namespace {

// One warning for the whole run, on stderr, and the counts in the summary.
void WarnUndecodable(const RunSummary& run) {
  const int repeated = run.source->repeated();
  const int skipped = run.source->skipped();
  // A source that decoded cleanly gets no warning.
  if (repeated == 0 && skipped == 0) return;
  std::string text;
  auto frames = [](int n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); };
  if (repeated > 0) {
    text = frames(repeated) + (repeated == 1 ? " was" : " were") +
           " not decodable and shown as the frame before";
  }
  if (skipped > 0) {
    // With both counts the text reads "2 frames were not decodable and shown as the frame before;
    // 1 frame before the first good one was not decodable and skipped".
    text += (text.empty() ? "" : "; ") + frames(skipped) + " before the first good one " +
            (skipped == 1 ? "was" : "were") + " not decodable and skipped";
  }
  fprintf(stderr, "korvo-render: warning: %s: %s\n", run.options->input.c_str(), text.c_str());
}

// One warning for the whole run: the damaged audio packets each video output left out.
void WarnDroppedAudio(const RunSummary& run) {
#ifdef KORVO_RENDER_FFMPEG
  std::string text;
  for (const AvWriter* video : run.videos) {
    // Outputs that lost nothing are not named, so an empty text afterwards means there is nothing
    // to warn about. Otherwise it reads like "3 from a.mp4, 1 from b.mp4".
    if (video->audio_dropped() == 0) continue;
    text += (text.empty() ? "" : ", ") + std::to_string(video->audio_dropped()) + " from " +
            video->path();
  }
  if (text.empty()) return;
  fprintf(stderr, "korvo-render: warning: %s: damaged audio packets left out: %s\n",
          run.options->input.c_str(), text.c_str());
#else
  (void)run;
#endif
}

// How many frames, how fast, and how near the true matte.
void ReportFigures(const RunSummary& run) {
  const RunFigures& f = run.figures;
  printf("  frames          %d\n", f.frames);
  // The renderer's own count: a frame handed over while another was on its way.
  printf("  frames dropped  %llu\n", run.frames_dropped);
  if (run.source->repeated() > 0 || run.source->skipped() > 0) {
    printf("  undecodable     %d repeated, %d skipped (damaged packets)\n", run.source->repeated(),
           run.source->skipped());
  }
  // The floor of 1e-9 seconds keeps the division finite when no time was measured.
  printf("  fps             %.1f (whole run: source, draw, read-back, composite, output)\n",
         f.frames / std::max(f.seconds, 1e-9));
  // The times are kept in seconds and shown in milliseconds: 0.5 s of drawing over 100 frames
  // prints 5.00. The minimum and maximum are not divided by the frame count.
  printf("  ms per draw     %.2f (DrawFrame + glFinish; min %.2f, max %.2f)\n",
         1000.0 * f.draw_seconds / f.frames, 1000.0 * f.draw_min, 1000.0 * f.draw_max);
  // Without a true matte there is nothing to compare with, so both error lines are left out.
  if (run.source->has_truth()) {
    printf("  alpha SAD       %.3f (sum |alpha - truth| / 1000 per frame, mean; worst %.3f)\n",
           f.sad_sum / f.frames, f.sad_worst);
    printf("  alpha MSE       %.5f (mean of (alpha - truth)^2, alpha in 0..1, mean per frame)\n",
           f.mse_sum / f.frames);
  }
  if (run.library_errors > 0) {
    printf("  library errors  %d (see the log lines above)\n", run.library_errors);
  }
}

// Each video file: its codec, the audio it carries, and the padding 4:2:0 made.
void ReportVideos(const RunSummary& run) {
#ifdef KORVO_RENDER_FFMPEG
  for (const AvWriter* video : run.videos) {
    printf("  video           %s: %s\n", video->path().c_str(), AvWriter::Describe(video->kind()));
    const std::vector<std::string> audio = video->AudioTexts();
    // The text at i is paired with the source's audio stream at i, so AudioTexts must keep the
    // order of audio_streams() and be no longer than it.
    for (size_t i = 0; i < audio.size(); ++i) {
      printf("  audio           %s: stream %d %s\n", video->path().c_str(),
             run.source->audio_streams()[i]->index, audio[i].c_str());
    }
    // The coded size is compared with the surface to name what was repeated: a 641x480 surface
    // coded at 642x480 reports the column, 641x481 coded at 642x482 the column and row.
    if (video->padded()) {
      printf(
          "  padded          %s coded at %dx%d: 4:2:0 takes even sizes, so the last %s "
          "is repeated\n",
          video->path().c_str(), video->coded_width(), video->coded_height(),
          video->coded_width() != run.surface_w && video->coded_height() != run.surface_h
              ? "column and row"
              : (video->coded_width() != run.surface_w ? "column" : "row"));
    }
  }
#else
  (void)run;
#endif
}

// Where the input's sound went when no video output took it.
void ReportAudio(const RunSummary& run) {
  const int streams = run.source->audio_in_file();
#ifdef KORVO_RENDER_FFMPEG
  const bool video_file = run.source->video() != nullptr;
#else
  // Without FFmpeg this makes the function return below before it prints anything.
  const bool video_file = false;
#endif
  if (run.options->demo || !video_file) return;
  // The cases go from the input to the outputs: no sound to keep, sound refused by option, then no
  // output able to carry it. When a video output exists and sound was allowed, nothing is printed
  // here, as ReportVideos lists the streams.
  if (streams == 0) {
    printf("  audio           none in the input\n");
  } else if (run.options->no_audio) {
    printf("  audio           %d stream%s left out (--no-audio)\n", streams,
           streams == 1 ? "" : "s");
  } else if (run.videos.empty()) {
    printf("  audio           %d stream%s not kept: PNG frames, .y4m and sheets carry no sound\n",
           streams, streams == 1 ? "" : "s");
  }
}

// Sorts the outputs into those that carry the rotation as a tag and those whose pixels were
// turned, and prints both lists on one line. A run without rotation prints nothing.
void ReportRotation(const RunSummary& run) {
  if (run.rotation == 0) return;
  std::string tagged;
  std::string turned;
  auto add = [](std::string* list, const std::string& name) {
    *list += (list->empty() ? "" : ", ") + name;
  };
#ifdef KORVO_RENDER_FFMPEG
  for (const AvWriter* video : run.videos) {
    // The kind of video file decides its list; the frames, the .y4m and the sheet below always
    // count as turned.
    add(AvWriter::TakesRotation(video->kind()) ? &tagged : &turned, video->path());
  }
#endif
  if (!run.options->out_dir.empty()) add(&turned, "the frames");
  if (run.wrote_y4m) add(&turned, run.options->out_y4m);
  if (!run.sheet_path.empty()) add(&turned, "the sheet");
  // An empty list loses its heading too. A run may end in "; tagged on a.mp4; turned in the
  // frames, the sheet".
  printf("  rotation        %d degrees clockwise to show (display matrix); shown %dx%d%s%s%s%s\n",
         run.rotation, run.shown_w, run.shown_h, tagged.empty() ? "" : "; tagged on ",
         tagged.c_str(), turned.empty() ? "" : "; turned in ", turned.c_str());
}

}  // namespace

void Report(const RunSummary& run) {
  WarnUndecodable(run);
  WarnDroppedAudio(run);
  const Options& options = *run.options;
  if (!options.report) return;
  printf("korvo-render: %s renderer, %dx%d frames onto a %dx%d surface\n",
         RendererName(options.renderer), run.frame_w, run.frame_h, run.surface_w, run.surface_h);
  run.source->PrintDetails(options.input);
  ReportFigures(run);
  if (!options.out_dir.empty()) {
    printf("  frames written  %zu to %s\n", run.frames_written, options.out_dir.c_str());
  }
  if (run.wrote_y4m) printf("  video           %s\n", options.out_y4m.c_str());
  ReportVideos(run);
  ReportAudio(run);
  ReportRotation(run);
  if (!run.sheet_path.empty()) {
    // With an error code, absolute() reports a failure of the file system here instead of
    // throwing, and the path is then printed as it was given.
    std::error_code code;
    const std::filesystem::path absolute = std::filesystem::absolute(run.sheet_path, code);
    printf("  contact sheet   %s\n", code ? run.sheet_path.c_str() : absolute.c_str());
  }
}

}  // namespace korvo::render
