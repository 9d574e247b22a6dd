#include "link/firmware_image_format.h"

namespace logger {

// A firmware image is a sequence of 32-bit words; word w (0-based) is
// programmed at kFlashBaseAddress + 4 w, and in flash and in raw image files
// each word lies least significant byte first. The firmware's build places
// three header words in the image; the host only reads them:
//  word  field         meaning                           read from an image of at least
//                                                        file image    read-back image
//   76   CheckSum      checksum stored by the build      305 words     305 words
//   77   Revision      firmware revision                 305 words     305 words
//   78   AppSizeBytes  the application's size in bytes   313 words      80 words
//                      (a read-back stops there; one
//                      above kMaxAppSizeBytes fails it)
//   -    word sum      all words added modulo 2^32       305 words     305 words
// A field of a shorter image reads as kImageFieldNotAvailable (all ones).
// The read-back itself takes word 78 as soon as it holds it (79 words), to
// learn where to stop (KeSU_USB_FW_Upgrade.cpp).
// A file image comes from a firmware file (the words the firmware-file object
// hands over) or a raw image file; a read-back image is read from flash from
// word 0 on. A firmware file's own checksum (ui32FwCheckSum, over the values
// as the file stores them) is checked when it is loaded; it is not word 76.
namespace {

struct HeaderField {
  std::uint32_t word;               // 0-based position in the image
  std::uint32_t min_file_words;     // words a file image needs
  std::uint32_t min_read_back_words;  // words a read-back image needs
};

constexpr HeaderField kCheckSumField{kImageWordCheckSum, kImageMinWordsCheckSum, kImageMinWordsCheckSum};
constexpr HeaderField kRevisionField{kImageWordRevision, kImageMinWordsCheckSum, kImageMinWordsCheckSum};
constexpr HeaderField kAppSizeField{kImageWordAppSize, kFileImageMinWordsAppSize, kReadBackMinWordsAppSize};

// The three header words follow one another, and every minimum length covers
// its field's word, so a field that is read lies inside the image.
static_assert(kImageWordCheckSum + 1 == kImageWordRevision && kImageWordRevision + 1 == kImageWordAppSize);
constexpr bool covers(const HeaderField& field) {
  return field.word < field.min_file_words && field.word < field.min_read_back_words;
}
static_assert(covers(kCheckSumField) && covers(kRevisionField) && covers(kAppSizeField));
// The largest application size is a whole number of words.
static_assert(kMaxAppSizeBytes % 4 == 0);

std::uint32_t read_field(std::span<const std::uint32_t> image, const HeaderField& field,
                         FirmwareImageKind kind) noexcept {
  const std::uint32_t need = kind == FirmwareImageKind::File ? field.min_file_words : field.min_read_back_words;
  return image.size() >= need ? image[field.word] : kImageFieldNotAvailable;
}

}  // namespace

FirmwareImageHeader decode_image_header(std::span<const std::uint32_t> image, FirmwareImageKind kind) noexcept {
  FirmwareImageHeader header;
  header.CheckSum = read_field(image, kCheckSumField, kind);
  header.Revision = read_field(image, kRevisionField, kind);
  header.AppSizeBytes = read_field(image, kAppSizeField, kind);
  return header;
}

std::uint32_t image_word_sum(std::span<const std::uint32_t> image) noexcept {
  if (image.size() < kImageMinWordsCheckSum) return kImageFieldNotAvailable;
  std::uint32_t sum = 0;
  for (const std::uint32_t word : image) sum += word;  // modulo 2^32
  return sum;
}

}  // namespace logger
