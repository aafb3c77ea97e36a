// The program's large-text figures on Linux, measured in one process with the
// real main window of the Qt backend, beside the bare text box that bounds
// them:
//   save/ours/N      what a save does once the file name is known, through
//                    the real window's text box and the text output
//   save/textbox/N   a bare QPlainTextEdit's toPlainText of the same text
//   save/blocks/N    the same box's text a block at a time, QTextBlock::text()
//                    of every block and nothing else: the least a save that
//                    reads the box in pieces through Qt's public API does
//   save/iconv/N     iconv's conversion of the same text, its line breaks
//                    CR LF, to the locale's ANSI code page in one call
//   paste/ours/N     the paste key in the real text box, until the window
//                    answers again
//   paste/textbox/N  a bare QPlainTextEdit's setPlainText of the same text,
//                    until it answers again
// N is the text's length in UTF-16 units. Each repetition times one call; the
// setting up (filling the box, the clipboard) is outside the clock.
//
// Own options, besides Google Benchmark's: --sizes=N,N,... (the text lengths),
// --repetitions=R, --work-dir=DIR (a folder on the disk to save into; the
// last saved file of each size stays there as saved-N.zq), --script=ascii,
// cyrillic or japanese (the module's words; the locale's LC_CTYPE chooses
// the code page, as for the program).

#include "../common/module_text.h"
#include "../common/save_step.h"
#include "main_window/form1.h"
#include "qt_code_page.h"
#include "qt_text.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QWindow>

#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <malloc.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

fs::path gWorkDir;
zq::Platform* gPlatform = nullptr;
zq::bench::Script gScript = zq::bench::Script::Ascii;

using zq::qt::toQString;

double seconds(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double>(end - start).count();
}

// Returns once the event loop has handled everything the last change queued
// (layout, the low-priority repaint request) and then a posted event of ours
// behind all of it: from here on the window answers again.
class Answer final : public QObject {
public:
    static void wait()
    {
        Answer marker;
        QCoreApplication::postEvent(&marker, new QEvent(kType), INT_MIN);
        while (!marker.answered_)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != kType)
            return QObject::event(event);
        answered_ = true;
        return true;
    }

private:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 51);
    bool answered_ = false;
};

void waitExposed(QWidget* widget)
{
    const auto end = Clock::now() + std::chrono::seconds(10);
    while ((!widget->windowHandle() || !widget->windowHandle()->isExposed()) && Clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    Answer::wait();
}

// Resident memory from /proc/self/status, in bytes; -1 when unreadable.
long long statusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stoll(line.substr(prefix.size())) * 1024;
    return -1;
}

// The peak resident size is reset to the present one, so VmHWM afterwards is
// the peak of what follows. Free heap pages are given back first: memory the
// save then takes shows as new resident pages, not as reused free ones.
bool resetPeak()
{
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return clear.good() && statusBytes("VmHWM") <= statusBytes("VmRSS");
}

// The text as it is saved: every LF a CR LF.
std::u16string withCrLf(const QString& text)
{
    std::u16string out;
    out.reserve(static_cast<std::size_t>(text.size()) + static_cast<std::size_t>(text.count(QLatin1Char('\n'))));
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            out.push_back(u'\r');
        out.push_back(c.unicode());
    }
    return out;
}

// The whole text in the locale's ANSI code page, by iconv in one call; into
// out, which already has the room. false, with a reason, when iconv fails.
bool convertWhole(iconv_t converter, const std::u16string& text, std::string& out, std::string& reason)
{
    auto* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
    std::size_t inLeft = text.size() * sizeof(char16_t);
    char* bytes = out.data();
    std::size_t outLeft = out.size();
    if (iconv(converter, &in, &inLeft, &bytes, &outLeft) == static_cast<std::size_t>(-1)) {
        reason = std::string("iconv stopped ") + std::to_string(text.size() - inLeft / 2)
                 + " units in: " + std::strerror(errno);
        return false;
    }
    out.resize(out.size() - outLeft);
    return true;
}

struct Module {
    std::size_t units = 0;
    QString text;
    std::size_t savedBytes = 0;
};

const Module& module(std::size_t units)
{
    static std::optional<Module> current;
    if (!current || current->units != units) {
        current.reset();
        const zq::Text text = zq::bench::makeModuleText(units, u"\n", gScript);
        current = Module{units, toQString(text), zq::bench::savedSize(text)};
    }
    return *current;
}

// What the save must write: iconv's bytes, since the modules hold no
// character where Windows and glibc differ.
std::string expectedBytes(const QString& text, std::string& reason)
{
    const std::u16string crLf = withCrLf(text);
    // Only Japanese needs two bytes for a character.
    std::string out((gScript == zq::bench::Script::Japanese ? 2 : 1) * crLf.size(), '\0');
    zq::qt::Iconv converter(zq::qt::ansiCodeSet(), "UTF-16LE");
    if (!converter.valid()) {
        reason = "iconv_open " + zq::qt::ansiCodeSet() + ": " + std::strerror(errno);
        return {};
    }
    if (!convertWhole(converter.get(), crLf, out, reason))
        return {};
    return out;
}

// The main window as the program makes it, shown.
class OurWindow {
public:
    OurWindow() : form_(*gPlatform), window_(form_.window()) { waitExposed(widget()); }

    bool save(const zq::Text& path, zq::Text& reason) { return form_.save(path, reason); }
    zq::Window& window() { return window_; }
    QWidget* widget() { return dynamic_cast<QWidget*>(&window_); }
    QPlainTextEdit* textBox() { return widget()->findChild<QPlainTextEdit*>(QStringLiteral("Text1")); }

    void holdModule(std::size_t units)
    {
        if (held_ == units)
            return;
        const Module& m = module(units);
        window_.setControlText(zq::Form1::Control::Text1, m.text.toStdU16String());
        Answer::wait();
        held_ = units;
    }
    void holdOwnText()
    {
        window_.setControlText(zq::Form1::Control::Text1, zq::Text(zq::kForm1.control(zq::Form1::Control::Text1)->text));
        Answer::wait();
        held_ = 0;
    }

private:
    zq::bench::SavingForm1 form_;
    zq::Window& window_;
    std::size_t held_ = 0;
};

// Made when first needed, gone before the platform.
std::unique_ptr<OurWindow> gOurWindow;
std::unique_ptr<QPlainTextEdit> gBareTextBox;

OurWindow& ourWindow()
{
    if (!gOurWindow)
        gOurWindow = std::make_unique<OurWindow>();
    return *gOurWindow;
}

// A bare text box of Text1's size, on its own, shown.
QPlainTextEdit& bareTextBox()
{
    if (!gBareTextBox) {
        gBareTextBox = std::make_unique<QPlainTextEdit>();
        gBareTextBox->resize(260, 97);
        gBareTextBox->show();
        waitExposed(gBareTextBox.get());
    }
    return *gBareTextBox;
}

// The bare text box, holding the module's text.
QPlainTextEdit& bareTextBoxHolding(const Module& m)
{
    QPlainTextEdit& box = bareTextBox();
    if (box.document()->characterCount() - 1 != m.text.size()) {
        box.setPlainText(m.text);
        Answer::wait();
    }
    return box;
}

bool fileHolds(const fs::path& path, const QString& text)
{
    std::ifstream in(path, std::ios::binary);
    std::string reason;
    const std::string expected = expectedBytes(text, reason);
    std::string actual((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return reason.empty() && actual == expected;
}

void saveOurs(benchmark::State& state, std::size_t units)
{
    OurWindow& ours = ourWindow();
    ours.holdModule(units);
    const Module& m = module(units);
    const fs::path path = gWorkDir / ("saved-" + std::to_string(units) + ".zq");
    static std::size_t checked = 0;
    for (auto _ : state) {
        fs::remove(path);
        const bool peakKnown = resetPeak();
        const long long before = statusBytes("VmRSS");
        zq::Text reason;
        const auto start = Clock::now();
        const bool saved = ours.save(path.u16string(), reason);
        const auto end = Clock::now();
        const long long peak = statusBytes("VmHWM");
        state.SetIterationTime(seconds(start, end));
        if (!saved) {
            state.SkipWithError(("the save failed: " + QString::fromStdU16String(reason).toStdString()).c_str());
            break;
        }
        if (gScript == zq::bench::Script::Ascii && fs::file_size(path) != m.savedBytes) {
            state.SkipWithError("the saved file has the wrong size");
            break;
        }
        if (checked != units) {
            if (!fileHolds(path, m.text)) {
                state.SkipWithError("the saved file does not hold iconv's bytes of the text with CR LF line breaks");
                break;
            }
            checked = units;
        }
        state.counters["extra_peak_bytes"] = peakKnown ? static_cast<double>(peak - before) : -1.0;
        state.counters["file_bytes"] = static_cast<double>(fs::file_size(path));
    }
}

void readBareTextBox(benchmark::State& state, std::size_t units)
{
    const Module& m = module(units);
    QPlainTextEdit& box = bareTextBoxHolding(m);
    for (auto _ : state) {
        const auto start = Clock::now();
        QString text = box.toPlainText();
        const auto end = Clock::now();
        // The copy is freed outside the clock: the floor is the reading alone.
        const qsizetype length = text.size();
        text = QString();
        state.SetIterationTime(seconds(start, end));
        if (length != m.text.size()) {
            state.SkipWithError("toPlainText gave a text of another length");
            break;
        }
        state.counters["file_bytes"] = static_cast<double>(m.savedBytes);
    }
}

void walkBareTextBox(benchmark::State& state, std::size_t units)
{
    const Module& m = module(units);
    QPlainTextEdit& box = bareTextBoxHolding(m);
    const QTextDocument* document = box.document();
    for (auto _ : state) {
        qsizetype length = -1; // no separator before the first block
        const auto start = Clock::now();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            length += block.text().size() + 1;
        const auto end = Clock::now();
        state.SetIterationTime(seconds(start, end));
        if (length != m.text.size()) {
            state.SkipWithError("the blocks' texts have another length than the text");
            break;
        }
    }
}

void convertByIconv(benchmark::State& state, std::size_t units)
{
    const std::u16string text = withCrLf(module(units).text);
    std::string out;
    for (auto _ : state) {
        out.assign(2 * text.size(), '\0');
        std::string reason;
        const auto start = Clock::now();
        zq::qt::Iconv converter(zq::qt::ansiCodeSet(), "UTF-16LE");
        const bool converted = converter.valid() && convertWhole(converter.get(), text, out, reason);
        const auto end = Clock::now();
        state.SetIterationTime(seconds(start, end));
        if (!converted) {
            state.SkipWithError(
                ("iconv to " + zq::qt::ansiCodeSet() + ": " + (reason.empty() ? std::strerror(errno) : reason)).c_str());
            break;
        }
        state.counters["file_bytes"] = static_cast<double>(out.size());
    }
}

void pasteOurs(benchmark::State& state, std::size_t units)
{
    OurWindow& ours = ourWindow();
    const Module& m = module(units);
    QGuiApplication::clipboard()->setText(m.text);
    QPlainTextEdit* box = ours.textBox();
    for (auto _ : state) {
        ours.holdOwnText();
        ours.widget()->activateWindow();
        box->setFocus(Qt::OtherFocusReason);
        box->selectAll();
        Answer::wait();

        const auto start = Clock::now();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
        QApplication::sendEvent(box, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
        QApplication::sendEvent(box, &release);
        Answer::wait();
        const auto end = Clock::now();
        state.SetIterationTime(seconds(start, end));
        if (box->document()->characterCount() - 1 != m.text.size()) {
            state.SkipWithError("the paste did not put the whole text into the text box");
            break;
        }
    }
}

void setBareTextBox(benchmark::State& state, std::size_t units)
{
    QPlainTextEdit& box = bareTextBox();
    const Module& m = module(units);
    for (auto _ : state) {
        box.setPlainText(QString());
        Answer::wait();

        const auto start = Clock::now();
        box.setPlainText(m.text);
        Answer::wait();
        const auto end = Clock::now();
        state.SetIterationTime(seconds(start, end));
        if (box.document()->characterCount() - 1 != m.text.size()) {
            state.SkipWithError("setPlainText did not put the whole text into the text box");
            break;
        }
    }
}

std::vector<std::size_t> parseSizes(const std::string& list)
{
    std::vector<std::size_t> sizes;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            sizes.push_back(static_cast<std::size_t>(std::stoull(item)));
    return sizes;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::size_t> sizes{4096};
    int repetitions = 9;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--sizes=", 0) == 0)
            sizes = parseSizes(arg.substr(8));
        else if (arg.rfind("--repetitions=", 0) == 0)
            repetitions = std::stoi(arg.substr(14));
        else if (arg.rfind("--work-dir=", 0) == 0)
            gWorkDir = arg.substr(11);
        else if (arg == "--script=ascii" || arg == "--script=cyrillic" || arg == "--script=japanese")
            gScript = arg == "--script=ascii"      ? zq::bench::Script::Ascii
                      : arg == "--script=cyrillic" ? zq::bench::Script::Cyrillic
                                                   : zq::bench::Script::Japanese;
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 2;
    if (gWorkDir.empty() || !fs::is_directory(gWorkDir)) {
        std::fprintf(stderr, "zq-bench-text: --work-dir=DIR must name an existing folder\n");
        return 2;
    }

    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    const std::unique_ptr<zq::Platform> platform = zq::createPlatform(qtArgc, qtArgv, u"ZQ File Creator");
    gPlatform = platform.get();

    const struct {
        const char* name;
        void (*run)(benchmark::State&, std::size_t);
    } kFigures[] = {
        {"save/ours", saveOurs},        {"save/textbox", readBareTextBox}, {"save/blocks", walkBareTextBox},
        {"save/iconv", convertByIconv}, {"paste/ours", pasteOurs},         {"paste/textbox", setBareTextBox},
    };
    for (const auto& figure : kFigures)
        for (const std::size_t units : sizes)
            benchmark::RegisterBenchmark((std::string(figure.name) + "/" + std::to_string(units)).c_str(), figure.run,
                                         units)
                ->UseManualTime()
                ->Iterations(1)
                ->Repetitions(repetitions)
                ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gBareTextBox.reset();
    gOurWindow.reset();
    return 0;
}
