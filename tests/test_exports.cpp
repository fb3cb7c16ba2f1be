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

// One table of the interface. Its strings are compared whole with the text nm prints, so a
// different space, const or reference counts as a missing name.
struct ExportArea {
  // Becomes the suffix of a parameterised test, so it may hold only letters, digits and
  // underscores and must be unique among the areas in kAreas.
  const char* name;
  // Order does not matter, as each name is looked up in a set. Default arguments, access and a
  // top-level const on a by-value parameter are not part of a symbol name, so changes to them go
  // unnoticed here.
  std::vector<std::string> symbols;  // as `nm -C` prints them
};

// ---------------------------------------------------------------------------
// Image foundation (namespace kx). The inline default constructor of QMBImage
// is not required: it is defined in the header.
// ---------------------------------------------------------------------------

const ExportArea kImageContainer = {"ImageContainer",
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

// The flips appear twice, from a source to a destination and on a single buffer; each overload is
// a symbol of its own and is looked up separately. Plain char and unsigned char are distinct types
// in these names, as are int* and int&, so none may be swapped for the other when a row is edited.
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

// The two rows differ in the function name alone; a change to one parameter list does not carry
// over to the other.
const ExportArea kMinMaxFilters = {
    "MinMaxFilters",
    {
        "kx::ipf_min_filter(unsigned char const*, int, int, int, int, unsigned char*, int, int, int, int*)",
        "kx::ipf_max_filter(unsigned char const*, int, int, int, int, unsigned char*, int, int, int, int*)",
    }};

// Function template instances are printed with their return type and arguments, hence the leading
// void; ordinary functions show neither. The two instances read unsigned char and int input, and
// an exported instance for another type would need a row too. Long names are split into adjacent
// literals that the compiler joins, so the space at the end of a piece is part of the name.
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

// A single entry point makes up this area. A helper that became visible beside it would be caught
// by the ExportsOnly test, not by this table.
const ExportArea kConnectedComponents = {
    "ConnectedComponents",
    {
        "kx::ipf_connected_component(unsigned char const*, int, int, int, int*, int)",
    }};

// PCD and PWI have no parameter list because they are data, not functions, so their type is not
// checked. The release function is listed here once although three-dimensional records go through
// it as well. The record type appears only as a pointer, so a changed layout leaves these names as
// they are.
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

// ---------------------------------------------------------------------------
// Matting engine. The solver adapter has C linkage: plain, unmangled names.
// ---------------------------------------------------------------------------

const ExportArea kMattingSystem = {"MattingSystem",
                                   {
                                       "_mat_get_alpha(unsigned char*, double const*, int const*, int)",
                                       "mat_data::create(int)",
                                       "mat_data::mat_data()",
                                       "mat_data::release()",
                                       "mat_data::release_mask_data()",
                                       "mat_data::set_mask_data(int, int, int const*, int*, int*, int, int*, int, "
                                       "unsigned char*, int, unsigned char*)",
                                       "mat_data::swap(mat_data&)",
                                       "mat_data::~mat_data()",
                                       "mat_run(mat_data&, unsigned char const*, unsigned char*, unsigned char*)",
                                       "mat_update(unsigned char const*, int, int, int, unsigned char const*, int, "
                                       "mat_data const&, mat_data&, unsigned char*)",
                                   }};

// Names with C linkage carry no parameter types. The check proves that the symbols exist but
// cannot notice a changed signature, so callers have to be kept in step by other means.
const ExportArea kSparseSolve = {"SparseSolve",
                                 {
                                     "SparseLinearSys",
                                     "mn_sparse_solve_d",
                                 }};

// Not part of the interface, but they must be dynamic symbols: they take the
// place of SuperLU's allocation and fatal-error hooks.
const ExportArea kSolverHooks = {"SolverHooks",
                                 {
                                     "superlu_malloc",
                                     "superlu_free",
                                     "superlu_abort_and_exit",
                                 }};

// The vector parameter is written out with its allocators, and the spaces between closing brackets
// belong to the text. This is the form of libstdc++; libc++ puts its types in an inline namespace
// and would print other names. MakeTrimapFromSegRes has two overloads, the longer one taking a
// second read-only byte image before the output.
const ExportArea kTrimap = {
    "Trimap",
    {
        "AdaRect_CCSz(kwb_pt2di, int, int, int)",
        "AdaRect_ImgGrad(kwb_pt2di, kwb_rect, unsigned char const*, int, int, int, unsigned char const*, int, int, "
        "double, double, int, int)",
        "DistanceTransform(float*, int, int)",
        "DistanceTransform1D(float*, int)",
        "GetCCBndryPixels(unsigned char const*, int, int, int, int*, int, std::vector<std::vector<kwb_pt2di, "
        "std::allocator<kwb_pt2di> >, std::allocator<std::vector<kwb_pt2di, std::allocator<kwb_pt2di> > > >&)",
        "KWBMatting_MakeDTInput(unsigned char const*, int, int, int)",
        "MakeTrimapFromSegRes(unsigned char const*, int, int, int, unsigned char const*, int, unsigned char*, int, "
        "int, double, int, unsigned char, unsigned char, int)",
        "MakeTrimapFromSegRes(unsigned char const*, int, int, int, unsigned char*, int, int, double)",
    }};

// The second c3 form of usam_calc_weights_8u_c3 has one more unsigned char, after the second image
// and its int, while the c4 function has a single form. The longer usam_interpolate_c1 adds a byte
// pointer, an int and an unsigned char at its end. Since the overloads differ by so little, an
// edit to one row is easily made to the wrong one.
const ExportArea kGuidedUpsample = {
    "GuidedUpsample",
    {
        "usam_calc_weights_8u_c3(unsigned char const*, int, int, int, unsigned char const*, int, unsigned char const*, "
        "int, int, int, int*, int, short*, int, int)",
        "usam_calc_weights_8u_c3(unsigned char const*, int, int, int, unsigned char const*, int, unsigned char, "
        "unsigned char const*, int, int, int, int*, int, short*, int, int)",
        "usam_calc_weights_8u_c4(unsigned char const*, int, int, int, unsigned char const*, int, unsigned char const*, "
        "int, int, int, int*, int, short*, int, int)",
        "usam_execute(unsigned char const*, int, int, int, unsigned char const*, int, unsigned char, unsigned char "
        "const*, int, int, int, unsigned char const*, unsigned char*, int)",
        "usam_interpolate_c1(unsigned char const*, int, int, int const*, int, short const*, int, unsigned char*, int, "
        "int, int)",
        "usam_interpolate_c1(unsigned char const*, int, int, int const*, int, short const*, int, unsigned char*, int, "
        "int, int, unsigned char const*, int, unsigned char)",
        "usam_update_weights(unsigned char const*, int, int, int, unsigned char const*, int, unsigned char, unsigned "
        "char const*, int, int, int, int*, int, short*, int)",
    }};

// A leading underscore does not make a function internal: _erode_dilate belongs to the interface
// as much as the others. Its bool is a type of its own in the symbol, so replacing it with int
// would break the match.
const ExportArea kBoundarySmoothing = {
    "BoundarySmoothing",
    {
        "_erode_dilate(unsigned char const*, int, int, int, unsigned char*, int, int, bool, unsigned char*)",
        "mat_dilate(unsigned char const*, int, int, int, unsigned char*, int, int)",
        "mat_smooth_boundary(unsigned char const*, int, int, int, unsigned char*, int, int)",
        "mean_filter_3x3(unsigned char const*, int, int, int, int*, int)",
        "vm_erase_small_cc(unsigned char*, int, int, int, unsigned char, int)",
    }};

// _LevelData is listed with a destructor but without a constructor. Should the library start to
// export one, ExportsOnly fails until a row is added. The two colour estimation functions take
// identical parameters, so only the name tells them apart.
const ExportArea kColourEstimation = {
    "ColourEstimation",
    {
        "_LevelData::InitLevel(unsigned char const*, int, int, int, unsigned char const*, int, unsigned char const*, "
        "int, int, int)",
        "_LevelData::~_LevelData()",
        "_calc_S_func(float*, int, int, double, double)",
        "estimate_fb_color_x(unsigned char const*, int, int, int, unsigned char const*, int, unsigned char*, int, "
        "unsigned char*, int, unsigned char, unsigned char)",
        "mat_estimate_fb_color(unsigned char const*, int, int, int, unsigned char const*, int, unsigned char*, int, "
        "unsigned char*, int, unsigned char, unsigned char)",
    }};

// TRQMattingImpl is listed without its constructor and destructor: ExportsOnly tolerates those
// two, and no test demands them. The constructors and destructor of TRQMatting, by contrast, are
// required here. Overloads such as GetAlpha(int*) and GetAlpha(unsigned char*, int) each need a
// row, as losing one would break its callers while the other still links.
const ExportArea kMattingObject = {
    "MattingObject",
    {
        "InvertMatte(unsigned char*, int, int, int)",
        "TRQMatting::GetAlpha(int*)",
        "TRQMatting::GetAlpha(unsigned char*, int)",
        "TRQMatting::GetFImage(int*, int)",
        "TRQMatting::GetFImage(unsigned char*, int, int)",
        "TRQMatting::Init(unsigned char const*, int, int, int, int)",
        "TRQMatting::Init(unsigned char const*, int, int, int, unsigned char const*, int, int, int, double, int, "
        "unsigned char, unsigned char, int)",
        "TRQMatting::MakeMatte(unsigned char*, int, int, int, int, int)",
        "TRQMatting::MakeMatteFromSegmRes(unsigned char const*, int, int, int, unsigned char*, int, int, double, int, "
        "int)",
        "TRQMatting::Refine(unsigned char const*, int, int, int, unsigned char*, int, int, int)",
        "TRQMatting::Refine(unsigned char*, int, int, int, int, int)",
        "TRQMatting::SmoothBoundary(int, int)",
        "TRQMatting::TRQMatting()",
        "TRQMatting::TRQMatting(unsigned char const*, int, int, int, int)",
        "TRQMatting::TRQMatting(unsigned char const*, int, int, int, unsigned char const*, int, int, int, double, int, "
        "unsigned char, unsigned char, int)",
        "TRQMatting::set_alpha(unsigned char const*, int, int, int)",
        "TRQMatting::~TRQMatting()",
        "TRQMattingImpl::GetAlpha(unsigned char*, int)",
        "TRQMattingImpl::GetFImage(int*, int)",
        "TRQMattingImpl::Init(unsigned char const*, int, int, int, unsigned char const*, int, int, int, double, int, "
        "unsigned char, unsigned char, int)",
        "TRQMattingImpl::Refine(unsigned char const*, int, int, int, unsigned char*, int, int, int)",
        "TRQMattingImpl::Refine(unsigned char*, int, int, int, int, int)",
        "TRQMattingImpl::SmoothBoundary(int, int)",
        "TRQMattingImpl::set_alpha(unsigned char const*, int, int, int)",
    }};

// The first byte pointer is const and the second is not; exchanging them would change the symbol
// although the call would look alike.
const ExportArea kSeedsFromMask = {"SeedsFromMask",
                                   {
                                       "MakeSeeds(unsigned char const*, int, int, int, unsigned char*, int, int)",
                                   }};

// usam_masked_c1 takes the parameters of usam_alpha plus a further const byte pointer and an int
// before the output pair. The two are separate functions with separate names, not overloads, so
// each has to be kept exported.
const ExportArea kUpsampleDrivers = {
    "UpsampleDrivers",
    {
        "dsam_calc_index(unsigned char const*, int, int, int, unsigned char const*, int, int, int, int*, int)",
        "dsam_image(unsigned char const*, int, int, int, unsigned char*, int, int, int, int)",
        "dsam_ui_alpha(unsigned char const*, int, int, int, int const*, int, unsigned char*, int, int, int, int)",
        "merge_c31(unsigned char const*, int, int, int, unsigned char const*, int, unsigned char*, int)",
        "usam_alpha(unsigned char const*, int, int, int, unsigned char const*, int, unsigned char const*, int, int, "
        "int, unsigned char*, int)",
        "usam_interpolate_mask_c1(unsigned char const*, unsigned char const*, int, int, int const*, int, short const*, "
        "int, unsigned char*, int, int, int)",
        "usam_masked_c1(unsigned char const*, int, int, int, unsigned char const*, int, unsigned char const*, int, "
        "int, int, unsigned char const*, int, unsigned char*, int)",
    }};

// mat_rectify_uialpha and mat_remove_isolated have the same parameter list.
// mat_erase_unknown_fragment takes one writable pointer and no const source, and the missing const
// is part of what is compared.
const ExportArea kMatteCleanupTools = {
    "MatteCleanupTools",
    {
        "mat_shrink_unknown_mm(unsigned char const*, int, int, int, unsigned char*, int, int, int, unsigned char, "
        "unsigned char)",
        "mat_brush_threshold(unsigned char const*, int, int, int, unsigned char*, int, unsigned char*, int, int, int*, "
        "unsigned char, unsigned char)",
        "mat_erase_unknown_fragment(unsigned char*, int, int, int, unsigned char, unsigned char)",
        "mat_rectify_uialpha(unsigned char const*, int, int, int, unsigned char const*, int, unsigned char*, int, int)",
        "mat_remove_isolated(unsigned char const*, int, int, int, unsigned char const*, int, unsigned char*, int, int)",
    }};

// The float in mat_make_rect_weight is checked exactly: widening it to double would give another
// symbol, even though existing calls would still compile. The erode and dilate brushes share one
// parameter list.
const ExportArea kBrushTools = {
    "BrushTools",
    {
        "mat_make_rect_weight(unsigned char*, int, int, int, float)",
        "mat_erode_brush(unsigned char const*, int, int, int, unsigned char const*, int, unsigned char*, int, int, "
        "int*)",
        "mat_dilate_brush(unsigned char const*, int, int, int, unsigned char const*, int, unsigned char*, int, int, "
        "int*)",
        "mat_set_brush(unsigned char const*, int, int, int, unsigned char const*, int, unsigned char*, int, unsigned "
        "char*, int, unsigned char)",
        "mat_smooth_brush(unsigned char const*, int, int, int, int, unsigned char*, int, int, int*)",
        "mat_undo_brush(unsigned char const*, int, int, int, int, unsigned char const*, int, unsigned char*, int, "
        "unsigned char*, int, bool)",
    }};

// The longer mat_improve_foreground inserts a writable byte pointer with an int, then two const
// byte pointers, between the output pair and the last unsigned char. Code built against the short
// form needs that exact symbol, so folding both into one function with default arguments would
// break it.
const ExportArea kColourCorrectionBrushes = {
    "ColourCorrectionBrushes",
    {
        "mat_merge_f_color(unsigned char const*, int, int, int, unsigned char*, int)",
        "mat_update_reference_color(unsigned char*, int, int, int, unsigned char const*, unsigned char const*, int)",
        "mat_improve_foreground(unsigned char const*, int, int, int, unsigned char const*, int, unsigned char const*, "
        "int, unsigned char*, int, unsigned char)",
        "mat_improve_foreground(unsigned char const*, int, int, int, unsigned char const*, int, unsigned char const*, "
        "int, unsigned char*, int, unsigned char*, int, unsigned char const*, unsigned char const*, unsigned char)",
    }};

// The symbol of an ordinary function does not include its return type, so a change from int to
// double there would pass this check while breaking callers.
const ExportArea kToneCurve = {"ToneCurve",
                               {
                                   "mat_calc_S_transform(unsigned char*, int, int)",
                                   "mat_estimate_opt_level(unsigned char const*, int, int, int, int, int)",
                               }};

// The conversions share one shape, a const source followed by a writable destination. The position
// of const is all that fixes the argument order in the symbol.
const ExportArea kColourSpace = {"ColourSpace",
                                 {
                                     "kx::ipf_bgr2lab(unsigned char const*, unsigned char*)",
                                     "kx::ipf_lab2bgr(unsigned char const*, unsigned char*)",
                                     "kx::ipf_bgr2yuv(unsigned char const*, unsigned char*)",
                                     "kx::ipf_yuv2bgr(unsigned char const*, unsigned char*)",
                                 }};

// The two classes agree on GetDist, but GeoSegN24 takes two more parameters in GetProb and one
// more in SetImage. The rows name no vtable or type information; a virtual function added to an
// exported class would normally bring such symbols along, and ExportsOnly would report them.
const ExportArea kGeodesicSegmentation = {
    "GeodesicSegmentation",
    {
        "GeoSeg::GetDist(unsigned char const*, int, unsigned int*, int, unsigned char)",
        "GeoSeg::GetProb(unsigned char const*, int, float*, int)",
        "GeoSeg::SetImage(unsigned char const*, int, int, int, int)",
        "GeoSeg::GeoSeg()",
        "GeoSeg::~GeoSeg()",
        "GeoSegN24::GetDist(unsigned char const*, int, unsigned int*, int, unsigned char)",
        "GeoSegN24::GetProb(unsigned char const*, int, float*, int, int, unsigned char*)",
        "GeoSegN24::SetImage(unsigned char const*, int, int, int, int, void*)",
        "GeoSegN24::GeoSegN24()",
        "GeoSegN24::~GeoSegN24()",
    }};

// The one-buffer forms of zouFlipX and zouFlipY lack the const source and exist beside the copying
// forms. The fills differ in how the value is passed: zouSetMem and zouSetBoundary take a char,
// the pixel versions a const pointer.
const ExportArea kRawBufferUtilities = {
    "RawBufferUtilities",
    {
        "kx::zouCopy(void const*, int, int, int, void*, int)",
        "kx::zouCopyChannels(void const*, int, int, int, int, int, int, void*, int, int, int)",
        "kx::zouCopyPixel(void const*, int, int, int, int, void*, int, int, int)",
        "kx::zouFlipX(void const*, int, int, int, void*, int)",
        "kx::zouFlipX(void*, int, int, int)",
        "kx::zouFlipY(void const*, int, int, int, int, void*, int)",
        "kx::zouFlipY(void*, int, int, int, int)",
        "kx::zouSetBoundary(void*, int, int, int, int, int, int, int, char)",
        "kx::zouSetBoundaryPixel(void*, int, int, int, int, void const*, int, int, int, int, int)",
        "kx::zouSetMem(void*, int, int, int, char)",
        "kx::zouSetPixel(void*, int, int, int, int, void const*, int)",
        "kx::zouSwapChannels(void*, int, int, int, int, int, int)",
        "kx::zouTile(void const*, int, int, int, void*, int, int, int, int)",
    }};

// _zouiGrayToColor is exported for the template arguments 1, 2 and 4. An instance for another
// value that became visible would fail ExportsOnly until it got a row. The arguments are printed
// as plain integers because the parameter is an int; an unsigned one would be printed as 1u.
const ExportArea kTypedConversions = {
    "TypedConversions",
    {
        "kx::zouColorToGray(void const*, int, int, int, int, void*, int, double, double, double)",
        "kx::zouConvertRGBChannels(void const*, int, int, int, int, void*, int, int, double)",
        "kx::zouFillBits(void*, int, int, double)",
        "kx::zouGrayToColor(void const*, int, int, int, int, void*, int, int, double)",
        "kx::zouTransformPixel(void const*, int, int, int, int, void*, int, int, double, double)",
        "void kx::_zouiGrayToColor<1>(void const*, int, int, int, int, void*, int, int, void const*)",
        "void kx::_zouiGrayToColor<2>(void const*, int, int, int, int, void*, int, int, void const*)",
        "void kx::_zouiGrayToColor<4>(void const*, int, int, int, int, void*, int, int, void const*)",
    }};

// The demangler puts const after the type, so a header's const QMBImage& has to be entered as
// QMBImage const&. zoFlip has two overloads, with and without a separate destination. The images
// are passed by reference; passing one by value would be a different symbol.
const ExportArea kContainerOperations = {
    "ContainerOperations",
    {
        "kx::zoCastDepth(kx::QMBImage const&, kx::QMBImage&, int)",
        "kx::zoColorToGray(kx::QMBImage const&, kx::QMBImage&, double, double, double)",
        "kx::zoConvertRGBChannels(kx::QMBImage const&, kx::QMBImage&, int, double)",
        "kx::zoCopy(kx::QMBImage const&, kx::QMBImage&, int)",
        "kx::zoCopyChannels(kx::QMBImage const&, int, int, kx::QMBImage&, int)",
        "kx::zoFlip(kx::QMBImage const&, kx::QMBImage&, int)",
        "kx::zoFlip(kx::QMBImage&, int)",
        "kx::zoGetChannel(kx::QMBImage const&, kx::QMBImage&, int)",
        "kx::zoResize(kx::QMBImage const&, kx::QMBImage&, int, int, int)",
        "kx::zoScale(kx::QMBImage const&, kx::QMBImage&, double, double, int)",
        "kx::zoSetBoundary(kx::QMBImage&, int, char)",
        "kx::zoSetBoundaryPixel(kx::QMBImage&, int, void const*)",
        "kx::zoSetMem(kx::QMBImage&, char)",
        "kx::zoSetPixel(kx::QMBImage&, void const*)",
        "kx::zoSwapChannels(kx::QMBImage&, int, int)",
        "kx::zoTile(kx::QMBImage const&, kx::QMBImage&, int, int)",
        "kx::zoTransformPixel(kx::QMBImage const&, kx::QMBImage&, int, double, double)",
    }};

// The last name is split inside a type, after "unsigned ", and only the trailing space keeps the
// joined text equal to what nm prints. mat_data is passed by non-const reference in both
// functions.
const ExportArea kWholeImageSystem = {"WholeImageSystem",
                                      {
                                          "mat_init(unsigned char const*, int, int, int, mat_data&, unsigned char*)",
                                          "mat_mask_run(mat_data&, unsigned char const*, int, int, int, unsigned "
                                          "char*, int, unsigned char*, int, int, double)",
                                      }};

// Creation and transform for volumes; the matching release is in kDistanceField2d. The transform
// has no row strides in its signature, unlike the two-dimensional one, which carries further ints
// beside its buffers.
const ExportArea kDistanceField3D = {
    "DistanceField3D",
    {
        "kx::ipf_create_distance_field_3d(int, int, int, unsigned short)",
        "kx::ipf_distance_transform_3d(kx::dist_field*, unsigned char const*, unsigned short, unsigned short, unsigned "
        "short, unsigned char, unsigned int*, unsigned short*)",
    }};

// The callback parameter appears as void (*)(), the demangler's form of a pointer to a function
// without arguments or result. unsigned long is what size_t becomes on 64-bit Linux; where size_t
// is another type, these rows and those of kx_alloc would not match.
const ExportArea kMemoryRegistry = {"MemoryRegistry",
                                    {
                                        "kx::kx_galloc(unsigned long)",
                                        "kx::kx_gfree(void*)",
                                        "kx::kx_add_gfree_func(void (*)())",
                                        "kx::kx_gfree_all()",
                                        "kx::enable_memory_leak_report(bool)",
                                        "kx::kx_mem::kx_mem()",
                                        "kx::kx_mem::set_mem(void*)",
                                        "kx::kx_mem::~kx_mem()",
                                    }};

// Resampler is represented by Init alone. A row is needed only for members the library really
// exports, so an inline constructor in a header would not belong here.
const ExportArea kResize = {"Resize",
                            {
                                "kx::zouResize(void const*, int, int, int, int, void*, int, int, int, int)",
                                "kx::Resampler::Init(void const*, int, int, int, int)",
                            }};

// _pLookUpTab has no parameter list and is therefore a static data member, whose type goes
// unchecked. Init takes the same parameters as Resampler::Init but is a symbol of its own class.
const ExportArea kCubicResampling = {"CubicResampling",
                                     {
                                         "kx::FixCubicResampler::FixCubicResampler()",
                                         "kx::FixCubicResampler::set_tab(int const*, int)",
                                         "kx::FixCubicResampler::Init(void const*, int, int, int, int)",
                                         "kx::FixCubicResampler::GetLookUpTable(int)",
                                         "kx::FixCubicResampler::CreateLookUpTable(int)",
                                         "kx::FixCubicResampler::_pLookUpTab",
                                     }};

// Further areas add their tables here.
const ExportArea* const kAreas[] = {
    &kImageContainer,
    &kBufferHelpers,
    &kMinMaxFilters,
    &kBoxFilters,
    &kConnectedComponents,
    &kDistanceField2d,
    &kMattingSystem,
    &kSparseSolve,
    &kSolverHooks,
    &kTrimap,
    &kGuidedUpsample,
    &kBoundarySmoothing,
    &kColourEstimation,
    &kMattingObject,
    &kSeedsFromMask,
    &kUpsampleDrivers,
    &kMatteCleanupTools,
    &kBrushTools,
    &kColourCorrectionBrushes,
    &kToneCurve,
    &kColourSpace,
    &kGeodesicSegmentation,
    &kRawBufferUtilities,
    &kTypedConversions,
    &kContainerOperations,
    &kWholeImageSystem,
    &kDistanceField3D,
    &kMemoryRegistry,
    &kResize,
    &kCubicResampling,
};

// ---------------------------------------------------------------------------

bool have_nm() { return std::system("command -v nm >/dev/null 2>&1") == 0; }

// Demangled names of the defined dynamic symbols; nullopt when nm fails.
std::optional<std::set<std::string>> read_dynamic_symbols(const std::string& path) {
  // -D reads the dynamic table, which is what the loader sees; --defined-only drops the symbols
  // the library merely imports, which would otherwise be reported as extra exports. The quotes
  // keep a path with spaces in one piece. Error text is discarded, so failure shows in the exit
  // status alone.
  const std::string cmd = "nm -D --defined-only -C '" + path + "' 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::set<std::string> names;
  std::string line;
  char buf[4096];
  // fgets returns at most 4095 characters at a time, so a long demangled name arrives in pieces;
  // they are gathered in line until the newline comes.
  while (std::fgets(buf, sizeof buf, pipe)) {
    line += buf;
    if (line.empty() || line.back() != '\n') continue;  // a long line continues
    line.pop_back();
    // "<address> <kind> <name>"
    const auto a = line.find(' ');
    // Only the first two spaces separate fields, because demangled names contain spaces too. For
    // "0000000000012340 T kx::kx_free(void*)" a is 16, b is 18 and the name starts at 19. If no
    // first space is found, b takes npos as well; searching from npos + 1 would wrap round to 0.
    const auto b = a == std::string::npos ? a : line.find(' ', a + 1);
    // The set folds the several symbols a compiler may emit for one constructor or destructor,
    // which demangle to the same text, into one entry.
    if (b != std::string::npos) names.insert(line.substr(b + 1));
    // Without this the next name would be appended to the one just read.
    line.clear();
  }
  // pclose waits for nm and gives its exit status. A failed run must not pass for a library
  // without exports, so whatever was read is dropped.
  if (pclose(pipe) != 0) return std::nullopt;
  return names;
}

// Both tests take the symbols from here. The pointer refers to the static below, so it stays valid
// for the rest of the run and must not be freed; null means the table could not be read.
const std::set<std::string>* library_symbols() {
  // Initialised on the first call, so nm runs once per process however many areas are tested. A
  // failure is kept as well and is not retried.
  static const std::optional<std::set<std::string>> symbols = read_dynamic_symbols(SOFTEDGE_LIBRARY_FILE);
  return symbols ? &*symbols : nullptr;
}

// The parameter is a pointer to one table, which gives each area a test result of its own.
class Exports : public ::testing::TestWithParam<const ExportArea*> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a machine without nm reports skipped
    // tests, not failures.
    if (!have_nm()) GTEST_SKIP() << "nm is not available";
  }
};

// Goes from the tables to the library; ExportsOnly goes the other way. Together they pin the
// interface: a removed or altered function fails here, and an altered one also turns up there
// under its new signature.
TEST_P(Exports, EveryNameOfTheAreaIsExported) {
  const std::set<std::string>* symbols = library_symbols();
  // Has to be an assertion that ends the test, since the loop below dereferences the pointer.
  ASSERT_NE(symbols, nullptr) << "cannot read the dynamic symbols of " << SOFTEDGE_LIBRARY_FILE;
  // Missing names are gathered before the check, so one run reports the whole list instead of
  // stopping at the first.
  std::string missing;
  for (const std::string& name : GetParam()->symbols)
    if (!symbols->count(name)) missing += "\n  " + name;
  EXPECT_TRUE(missing.empty()) << "not exported by " << SOFTEDGE_LIBRARY_FILE << ":" << missing;
}

// An area takes part only through kAreas: a table left out of that array is neither required by
// this suite nor known to ExportsOnly.
INSTANTIATE_TEST_SUITE_P(Areas, Exports, ::testing::ValuesIn(kAreas),
                         [](const ::testing::TestParamInfo<const ExportArea*>& info) {
                           // The area name replaces the default index, giving names such as
                           // Areas/Exports.EveryNameOfTheAreaIsExported/Resize that can be
                           // filtered for.
                           return std::string(info.param->name);
                         });

// Hidden visibility must keep internal helpers and the standard library's
// template instantiations out of the interface: every exported name is in
// one of the tables, apart from the class members that come with an
// exported class (its private constructor and destructor) and the markers
// that a sanitizer build adds.
TEST(ExportsOnly, NothingOutsideTheTablesIsExported) {
  // This test does not use the fixture above, so it needs its own skip.
  if (!have_nm()) GTEST_SKIP() << "nm is not available";
  const std::set<std::string>* symbols = library_symbols();
  ASSERT_NE(symbols, nullptr);
  // These two are tolerated but not required, as they stand in no table: the test passes whether
  // or not the library exports them.
  std::set<std::string> known = {"TRQMattingImpl::TRQMattingImpl()", "TRQMattingImpl::~TRQMattingImpl()"};
  // The union of all areas: a name may stand in any table, and one listed twice does no harm.
  for (const ExportArea* area : kAreas) known.insert(area->symbols.begin(), area->symbols.end());
  std::string extra;
  // Names come out in the sorted order of the set, so a failure lists them the same way in each
  // run. rfind with position 0 can match only at the start, so a name that merely contains the
  // marker text is still reported.
  for (const std::string& name : *symbols)
    // AddressSanitizer adds an exported marker for every exported global.
    if (!known.count(name) && name.rfind("__odr_asan", 0) != 0) extra += "\n  " + name;
  // A new public function needs a row in a table before this passes; a helper that was never meant
  // to be public needs hidden visibility instead.
  EXPECT_TRUE(extra.empty()) << "exported but not part of the interface:" << extra;
}

}  // namespace
