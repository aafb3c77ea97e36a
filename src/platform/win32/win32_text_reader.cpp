#include "win32_text_reader.h"

#include <algorithm>

namespace zq::win32 {

namespace {

// A multi-line EDIT's own buffer, read in place while the window is unchanged.
class EditBufferReader final : public TextReader {
public:
    EditBufferReader(HLOCAL buffer, std::size_t length) : buffer_(buffer), length_(length) {}
    ~EditBufferReader() override
    {
        if (text_)
            LocalUnlock(buffer_);
    }
    EditBufferReader(const EditBufferReader&) = delete;
    EditBufferReader& operator=(const EditBufferReader&) = delete;

    bool next(std::u16string_view& piece) override
    {
        if (done_ || length_ == 0)
            return false;
        done_ = true;
        text_ = static_cast<const char16_t*>(LocalLock(buffer_));
        if (!text_)
            return false;
        piece = std::u16string_view(text_, length_);
        return true;
    }

private:
    HLOCAL buffer_;
    std::size_t length_;
    const char16_t* text_ = nullptr;
    bool done_ = false;
};

} // namespace

std::unique_ptr<TextReader> readControlText(HWND control, bool multiLineEdit)
{
    const auto length = static_cast<std::size_t>(GetWindowTextLengthW(control));
    if (multiLineEdit) {
        if (auto buffer = reinterpret_cast<HLOCAL>(SendMessageW(control, EM_GETHANDLE, 0, 0)))
            return std::make_unique<EditBufferReader>(buffer, length);
    }
    Text text(length + 1, u'\0');
    const int copied = GetWindowTextW(control, reinterpret_cast<wchar_t*>(text.data()), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return std::make_unique<CopiedTextReader>(std::move(text));
}

} // namespace zq::win32
