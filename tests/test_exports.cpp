// Checks the public surface of libsoftedge.so: every name of the exported
// interface must appear in the shared object's dynamic symbol table with
// exactly the declared signature (read with `nm -D --defined-only -C`).
// Each area of the library keeps its own table of demangled names below.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

struct ExportArea {
  const char* name;
  std::vector<std::string> symbols;  // as `nm -C` prints them
};

// ---------------------------------------------------------------------------
// Image foundation (namespace kx). The inline default constructor of QMBImage
// is not required: it is defined in the header.
// ---------------------------------------------------------------------------

const ExportArea kImageContainer = {
    "ImageContainer",
    {
        "kx::QMBImage::QMBImage(int, int, int, int)",
        "kx::QMBImage::QMBImage(kx::QMBImage const&)",
        "kx::QMBImage::~QMBImage()",
        "kx::QMBImage::operator=(kx::QMBImage const&)",
        "kx::QMBImage::Swap(kx::QMBImage&)",
        "kx::QMBImage::Reset(int, int, int, int)",
        "kx::QMBImage::StepReset(int, int, int, int)",
        "kx::QMBImage::ResetIf(int, int, int)",
        "kx::QMBImage::Clear()",
        "kx::QMBImage::Attach(void*, int, int, int, int)",
        "kx::QMBImage::AttachROI(kx::QMBImage const&, kx::RectT<int> const&)",
        "kx::QMBImage::Reshape(int, int)",
        "kx::QMBImage::IsExternData() const",
        "kx::QMBImage::Lock(int)",
        "kx::QMBImage::Unlock(int)",
        "kx::kx_alloc(unsigned long)",
        "kx::kx_free(void*)",
        "kx::zoAlloc(unsigned int)",
        "kx::zoAllocImageData(int, int)",
        "kx::zoAllocImageData(int, int, int, int)",
        "kx::zoFree(void*)",
    }};

const ExportArea kBufferHelpers = {
    "BufferHelpers",
    {
        "kx::ipf_memcpy_2d(void const*, int, int, int, void*, int)",
        "kx::ipf_memcpy_3d(void const*, int, int, int, int, int, void*, int, int)",
        "kx::ipf_memset_2d(void*, int, int, int, char)",
        "kx::ipf_memset_3d(void const*, int, int, int, int, int, char)",
        "kx::ipf_flip_vert(void const*, int, int, int, void*, int)",
        "kx::ipf_flip_vert(void*, int, int, int)",
        "kx::ipf_flip_horz(void const*, int, int, int, int, void*, int)",
        "kx::ipf_flip_horz(void*, int, int, int, int)",
        "kx::ipf_calc_resize_tab_nn(int, int, int*, int)",
        "kx::ipf_calc_resize_tab_bl(int, int, int*, float*, int)",
        "kx::ipf_calc_nbr_offset(int, int, int, int, int*, bool)",
        "kx::ipf_get_mask_range(unsigned char const*, int, int&, int&)",
        "kx::ipf_get_mask_roi(unsigned char const*, int, int, int, int*, unsigned char)",
        "kx::ipf_get_mask_diff_roi(unsigned char const*, int, int, int, unsigned char const*, int, int*)",
        // Defined inline in the header, emitted by the library all the same.
        "kx::ipf_threshold(unsigned char const*, int, int, int, unsigned char*, int, unsigned char, unsigned char, "
        "unsigned char, unsigned char, unsigned char)",
    }};

const ExportArea kMinMaxFilters = {
    "MinMaxFilters",
    {
        "kx::ipf_min_filter(unsigned char const*, int, int, int, int, unsigned char*, int, int, int, int*)",
        "kx::ipf_max_filter(unsigned char const*, int, int, int, int, unsigned char*, int, int, int, int*)",
    }};

const ExportArea kBoxFilters = {
    "BoxFilters",
    {
        "void kx::_sum_filter_2D<int, unsigned char, int>(unsigned char const*, int, int, int, int, int*, int, int, "
        "int, int*)",
        "void kx::_sum_filter_2D<int, int, int>(int const*, int, int, int, int, int*, int, int, int, int*)",
        "kx::ipf_sum_filter(unsigned char const*, int, int, int, int, int*, int, int, int, int*)",
        "kx::ipf_sum_filter(int const*, int, int, int, int, int*, int, int, int, int*)",
        "kx::ipf_count_filter_pixels(int*, int, int, int, int, int, int*)",
        "kx::ipf_mean_filter(unsigned char const*, int, int, int, int, int*, int, int*, int, int, int, int*)",
        "kx::ipf_mean_filter(int const*, int, int, int, int, int*, int, int*, int, int, int, int*)",
        "kx::ipf_mean_filter(unsigned char const*, int, int, int, int, unsigned char*, int, int*, int, int, int, "
        "int*)",
    }};

const ExportArea kConnectedComponents = {
    "ConnectedComponents",
    {
        "kx::ipf_connected_component(unsigned char const*, int, int, int, int*, int)",
    }};

const ExportArea kDistanceField2d = {
    "DistanceField2d",
    {
        "kx::dfp_c8::PCD",
        "kx::dfp_c8::PWI",
        "kx::ipf_create_distance_field_2d(int, int, unsigned short)",
        "kx::ipf_distance_transform_2d(kx::dist_field*, unsigned char const*, unsigned short, unsigned short, int, "
        "unsigned char, unsigned int*, int, unsigned short*, int)",
        "kx::ipf_release_distance_field(kx::dist_field*)",
    }};

// Further areas (matting engine, image operations) add their tables here.
const ExportArea* const kAreas[] = {
    &kImageContainer, &kBufferHelpers, &kMinMaxFilters, &kBoxFilters, &kConnectedComponents, &kDistanceField2d,
};

// ---------------------------------------------------------------------------

bool have_nm() { return std::system("command -v nm >/dev/null 2>&1") == 0; }

// Demangled names of the defined dynamic symbols; nullopt when nm fails.
std::optional<std::set<std::string>> read_dynamic_symbols(const std::string& path) {
  const std::string cmd = "nm -D --defined-only -C '" + path + "' 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::set<std::string> names;
  std::string line;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe)) {
    line += buf;
    if (line.empty() || line.back() != '\n') continue;  // a long line continues
    line.pop_back();
    // "<address> <kind> <name>"
    const auto a = line.find(' ');
    const auto b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b != std::string::npos) names.insert(line.substr(b + 1));
    line.clear();
  }
  if (pclose(pipe) != 0) return std::nullopt;
  return names;
}

const std::set<std::string>* library_symbols() {
  static const std::optional<std::set<std::string>> symbols = read_dynamic_symbols(SOFTEDGE_LIBRARY_FILE);
  return symbols ? &*symbols : nullptr;
}

class Exports : public ::testing::TestWithParam<const ExportArea*> {
 protected:
  void SetUp() override {
    if (!have_nm()) GTEST_SKIP() << "nm is not available";
  }
};

TEST_P(Exports, EveryNameOfTheAreaIsExported) {
  const std::set<std::string>* symbols = library_symbols();
  ASSERT_NE(symbols, nullptr) << "cannot read the dynamic symbols of " << SOFTEDGE_LIBRARY_FILE;
  std::string missing;
  for (const std::string& name : GetParam()->symbols)
    if (!symbols->count(name)) missing += "\n  " + name;
  EXPECT_TRUE(missing.empty()) << "not exported by " << SOFTEDGE_LIBRARY_FILE << ":" << missing;
}

INSTANTIATE_TEST_SUITE_P(Areas, Exports, ::testing::ValuesIn(kAreas),
                         [](const ::testing::TestParamInfo<const ExportArea*>& info) {
                           return std::string(info.param->name);
                         });

}  // namespace
