#pragma once

#include "main_window/form1.h"
#include "main_window/module_text_writer.h"
#include "platform/platform.h"

namespace zq::bench {

// What Form1::SaveCodeFile does once the dialog has given the file name: the
// part of a save the benchmarks time. Keep it in step with SaveCodeFile.
inline bool saveAsForm1Does(Platform& platform, Window& window, const Text& path, Text& reason)
{
    const std::unique_ptr<TextReader> text = window.readText(Form1::Control::Text1);
    WriteResult result = writeModuleText(platform, path, *text);
    reason = std::move(result.reason);
    return result.written;
}

} // namespace zq::bench
