#ifndef OSTRA_LOG_STRING_BUILDER_H_
#define OSTRA_LOG_STRING_BUILDER_H_

#include <sstream>
#include <string>

namespace ostra {

// A growable text that the log line is assembled in.
class StringBuilder {
 public:
  StringBuilder& AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

  template <typename T>
  StringBuilder& operator<<(const T& value) {
    std::ostringstream stream;
    stream << value;
    text_ += stream.str();
    return *this;
  }

  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

}  // namespace ostra

#endif  // OSTRA_LOG_STRING_BUILDER_H_
