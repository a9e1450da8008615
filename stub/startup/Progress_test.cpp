// The progress window under Wine: the bar's pixels, the overall percentage and
// the window procedure.
//
// Every window here but one is message-only (parent or owner HWND_MESSAGE).
// Wine creates such windows without any display driver, so these tests run
// with no DISPLAY in an ordinary prefix, as ctest runs them; the one test
// that needs a visible top-level window skips there and is run on a display
// by the window tests. The bar is painted
// into a 32-bit top-down DIB section through a memory device context and
// read back pixel by pixel.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stub/resources/resource.h"
#include "stub/startup/Globals.h"
#include "stub/startup/Progress.h"

namespace {

const COLORREF NAVY = RGB(0, 0, 128);
const COLORREF WHITE = RGB(255, 255, 255);
// Never one of the bar's colours: marks pixels that nothing painted.
const COLORREF UNTOUCHED = RGB(255, 0, 255);

// The drawing objects that start-up creates, for the length of one test.
class DrawingObjects {
public:
    DrawingObjects()
    {
        g_hbrWhite = CreateSolidBrush(WHITE);
        g_hbrBar = CreateSolidBrush(NAVY);
        CreateFramePens();
    }
    ~DrawingObjects()
    {
        DeleteObject(g_hbrWhite);
        DeleteObject(g_hbrBar);
        g_hbrWhite = NULL;
        g_hbrBar = NULL;
        DeleteFramePens();
    }
};

// A memory DC over a 32-bit DIB section, with a font that draws no
// intermediate colours, so that every pixel is one of the brushes' or pens'.
class Canvas {
public:
    Canvas(int width, int height) : width_(width), height_(height)
    {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height; // top-down rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc_ = CreateCompatibleDC(NULL);
        void* bits = NULL;
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, NULL, 0);
        bits_ = static_cast<DWORD*>(bits);
        oldBitmap_ = SelectObject(dc_, bitmap_);
        font_ = CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, DEFAULT_PITCH, "Tahoma");
        oldFont_ = SelectObject(dc_, font_);
        Fill(UNTOUCHED);
    }
    ~Canvas()
    {
        SelectObject(dc_, oldFont_);
        SelectObject(dc_, oldBitmap_);
        DeleteObject(font_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    bool Ok() const { return dc_ != NULL && bits_ != NULL && font_ != NULL; }
    HDC Dc() const { return dc_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void Fill(COLORREF colour)
    {
        GdiFlush();
        for (int i = 0; i < width_ * height_; ++i)
            bits_[i] = ToDib(colour);
    }
    COLORREF At(int x, int y) const
    {
        GdiFlush();
        DWORD pixel = bits_[y * width_ + x];
        return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
    }

private:
    static DWORD ToDib(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

    int width_, height_;
    HDC dc_ = NULL;
    HBITMAP bitmap_ = NULL;
    HGDIOBJ oldBitmap_ = NULL;
    HFONT font_ = NULL;
    HGDIOBJ oldFont_ = NULL;
    DWORD* bits_ = NULL;
};

// An expected picture, painted by hand the way the frame's lines are defined:
// each segment from its first point up to, not including, its second.
class Picture {
public:
    Picture(int width, int height) : width_(width), pixels_(width * height, UNTOUCHED) {}
    COLORREF& At(int x, int y) { return pixels_[y * width_ + x]; }
    void Segment(int x0, int y0, int x1, int y1, COLORREF colour)
    {
        int dx = (x1 > x0) - (x1 < x0);
        int dy = (y1 > y0) - (y1 < y0);
        for (int x = x0, y = y0; x != x1 || y != y1; x += dx, y += dy)
            At(x, y) = colour;
    }
    void SunkenFrame(int l, int t, int r, int b)
    {
        const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
        const COLORREF dark = GetSysColor(COLOR_BTNTEXT);
        const COLORREF highlight = GetSysColor(COLOR_BTNHIGHLIGHT);
        const COLORREF face = GetSysColor(COLOR_BTNFACE);
        Segment(l, b, l, t, shadow);
        Segment(l, t, r, t, shadow);
        Segment(l + 1, b - 1, l + 1, t + 1, dark);
        Segment(l + 1, t + 1, r - 1, t + 1, dark);
        Segment(l, b, r, b, highlight);
        Segment(r, b, r, t, highlight);
        Segment(l + 1, b - 1, r - 1, b - 1, face);
        Segment(r - 1, b - 1, r - 1, t, face);
    }

private:
    int width_;
    std::vector<COLORREF> pixels_;
};

std::string Hex(COLORREF c)
{
    char text[16];
    wsprintfA(text, "%06lX", static_cast<unsigned long>(c));
    return text;
}

// Compares a whole canvas with a picture and reports the first few pixels
// that differ.
::testing::AssertionResult SamePixels(const Canvas& canvas, Picture& expected)
{
    int differences = 0;
    std::string report;
    for (int y = 0; y < canvas.Height(); ++y) {
        for (int x = 0; x < canvas.Width(); ++x) {
            COLORREF seen = canvas.At(x, y);
            if (seen == expected.At(x, y))
                continue;
            if (++differences <= 8)
                report += " (" + std::to_string(x) + "," + std::to_string(y) + ") is " + Hex(seen) +
                          ", expected " + Hex(expected.At(x, y)) + ";";
        }
    }
    if (differences == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differences << " pixels differ:" << report;
}

HWND CreateMessageOnlyWindow(const char* className, const char* text, int width, int height)
{
    return CreateWindowExA(0, className, text, WS_POPUP, 0, 0, width, height, HWND_MESSAGE, NULL,
                           GetModuleHandleA(NULL), NULL);
}

TEST(DrawSunkenFrame, DrawsTheTwoRingsAndNothingElse)
{
    DrawingObjects objects;
    Canvas canvas(48, 24);
    ASSERT_TRUE(canvas.Ok());
    // A frame away from the origin, so that a mixed-up left or top shows.
    RECT frame = { 5, 3, 40, 15 };
    DrawSunkenFrame(canvas.Dc(), &frame);

    Picture expected(48, 24);
    expected.SunkenFrame(5, 3, 40, 15);
    EXPECT_TRUE(SamePixels(canvas, expected));
    // The outer ring leaves out its top right corner; the inside is untouched.
    EXPECT_EQ(UNTOUCHED, canvas.At(40, 3));
    EXPECT_EQ(UNTOUCHED, canvas.At(20, 8));
    EXPECT_EQ(GetSysColor(COLOR_BTNHIGHLIGHT), canvas.At(5, 15));
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), canvas.At(39, 4));
    EXPECT_EQ(g_hpenFace, GetCurrentObject(canvas.Dc(), OBJ_PEN)) << "the last pen stays selected";
}

// One case of the bar: its text, and the column where navy ends.
struct BarCase {
    const char* text;
    int edge;
};

void PrintTo(const BarCase& c, std::ostream* out)
{
    *out << "text \"" << c.text << "\", navy up to column " << c.edge;
}

class PaintProgressBarTest : public ::testing::TestWithParam<BarCase> {
protected:
    static constexpr int kWidth = 202;
    static constexpr int kHeight = 22;
    // The canvas is larger than the control on every side, and the control's
    // origin is moved to (kMargin, kMargin), so anything drawn outside the
    // control lands on untouched pixels.
    static constexpr int kMargin = 6;

    void SetUp() override
    {
        bar_ = CreateMessageOnlyWindow("STATIC", "0", kWidth, kHeight);
        ASSERT_NE(nullptr, bar_);
        RECT client;
        GetClientRect(bar_, &client);
        ASSERT_EQ(kWidth, client.right);
        ASSERT_EQ(kHeight, client.bottom);
    }
    void TearDown() override { DestroyWindow(bar_); }

    void Paint(Canvas& canvas, const char* text)
    {
        SetWindowTextA(bar_, text);
        SetViewportOrgEx(canvas.Dc(), kMargin, kMargin, NULL);
        DRAWITEMSTRUCT item = {};
        item.CtlType = ODT_BUTTON;
        item.CtlID = IDC_PROGRESS_BAR;
        item.itemAction = ODA_DRAWENTIRE;
        item.hwndItem = bar_;
        item.hDC = canvas.Dc();
        item.rcItem = { 0, 0, kWidth, kHeight };
        PaintProgressBar(&item);
        SetViewportOrgEx(canvas.Dc(), 0, 0, NULL);
    }

    HWND bar_ = NULL;
    DrawingObjects objects_;
};

TEST_P(PaintProgressBarTest, PaintsFrameFillAndTwoColouredText)
{
    const BarCase& c = GetParam();
    const int canvasWidth = kWidth + 2 * kMargin;
    const int canvasHeight = kHeight + 2 * kMargin;
    Canvas canvas(canvasWidth, canvasHeight);
    ASSERT_TRUE(canvas.Ok());
    Paint(canvas, c.text);

    // Where the text goes, and its glyphs' pixels ("ink"), drawn black on
    // white at the same place in the same font.
    const std::string label = std::string(c.text) + " %";
    SIZE extent;
    ASSERT_TRUE(GetTextExtentPoint32A(canvas.Dc(), label.c_str(), (int)label.size(), &extent));
    const int tx = (kWidth - 2 - extent.cx) / 2;
    const int ty = (kHeight - 2 - extent.cy) / 2;
    Canvas ink(canvasWidth, canvasHeight);
    ASSERT_TRUE(ink.Ok());
    ink.Fill(WHITE);
    SetTextColor(ink.Dc(), RGB(0, 0, 0));
    SetBkColor(ink.Dc(), WHITE);
    ExtTextOutA(ink.Dc(), kMargin + tx, kMargin + ty, 0, NULL, label.c_str(), (int)label.size(), NULL);

    Picture expected(canvasWidth, canvasHeight);
    expected.SunkenFrame(kMargin, kMargin, kMargin + kWidth - 1, kMargin + kHeight - 1);
    int inkDone = 0, inkRest = 0;
    for (int y = 2; y < kHeight - 2; ++y) {
        for (int x = 2; x < kWidth - 2; ++x) {
            const bool isInk = ink.At(kMargin + x, kMargin + y) == RGB(0, 0, 0);
            const bool isDone = x < c.edge;
            (isDone ? inkDone : inkRest) += isInk;
            COLORREF colour = isDone ? (isInk ? WHITE : NAVY) : (isInk ? NAVY : WHITE);
            expected.At(kMargin + x, kMargin + y) = colour;
        }
    }
    EXPECT_TRUE(SamePixels(canvas, expected)) << "text \"" << c.text << "\"";
    EXPECT_GT(inkDone + inkRest, 0) << "the label is drawn";
}

// A bar 202 pixels wide: the inner rectangle is columns 2 to 199, and navy
// runs from column 2 up to the edge n * 200 / 100, at least 2. Values above
// 100 only come from inconsistent figures: they fill the whole bar, the
// number is shown as it is, and nothing is drawn outside the control.
INSTANTIATE_TEST_SUITE_P(Values, PaintProgressBarTest,
                         ::testing::Values(BarCase{ "0", 2 }, BarCase{ "1", 2 }, BarCase{ "50", 100 },
                                           BarCase{ "99", 198 }, BarCase{ "100", 200 }, BarCase{ "150", 200 },
                                           BarCase{ "2147483647", 200 }, BarCase{ "-7", 2 },
                                           BarCase{ "", 2 }));

TEST_F(PaintProgressBarTest, TextCrossingTheEdgeHasBothColours)
{
    Canvas canvas(kWidth + 2 * kMargin, kHeight + 2 * kMargin);
    ASSERT_TRUE(canvas.Ok());
    Paint(canvas, "50");
    // The label "50 %" is centred on the edge at column 100: white glyph
    // pixels on the left, navy glyph pixels on the right.
    int whiteLeft = 0, navyRight = 0;
    for (int y = 2; y < kHeight - 2; ++y) {
        for (int x = 2; x < kWidth - 2; ++x) {
            COLORREF seen = canvas.At(kMargin + x, kMargin + y);
            whiteLeft += x < 100 && seen == WHITE;
            navyRight += x >= 100 && seen == NAVY;
        }
    }
    EXPECT_GT(whiteLeft, 0);
    EXPECT_GT(navyRight, 0);
}

// A window class whose windows count what UpdateProgress does to them.
struct Counts {
    int setText = 0;
    int posted = 0;
};
Counts g_counts;
const UINT WM_TEST_POSTED = WM_APP + 1;

LRESULT CALLBACK CountingWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETTEXT)
        ++g_counts.setText;
    if (message == WM_TEST_POSTED) {
        ++g_counts.posted;
        g_nBlocksDone = (int)wParam;
        return 0;
    }
    return DefWindowProcA(hWnd, message, wParam, lParam);
}

class UpdateProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = CountingWndProc;
        wc.hInstance = GetModuleHandleA(NULL);
        wc.lpszClassName = "CountingBar";
        RegisterClassA(&wc);
        g_hProgressDlg = CreateMessageOnlyWindow("CountingBar", "", 300, 100);
        g_hProgressBar = CreateMessageOnlyWindow("CountingBar", "0", 202, 22);
        ASSERT_NE(nullptr, g_hProgressDlg);
        ASSERT_NE(nullptr, g_hProgressBar);
        g_counts = Counts();
        g_nTotalBlocks = 10;
        g_nBlocksDone = 0;
        g_nSegStartPercent = 0;
        g_nSegEndPercent = 0;
        g_nShownPercent = 0;
    }
    void TearDown() override
    {
        DestroyWindow(g_hProgressBar);
        DestroyWindow(g_hProgressDlg);
        g_hProgressBar = NULL;
        g_hProgressDlg = NULL;
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        }
    }
    static std::string BarText()
    {
        char text[32] = "";
        GetWindowTextA(g_hProgressBar, text, sizeof text);
        return text;
    }
};

// One archive of a package of T = 10 blocks: its share S..E, the blocks done
// before it, its number of blocks, and the percentages shown while it is
// copied (one per block count from its start to its end) and then while it
// is expanded (p = 0, 50, 100).
struct ArchiveFigures {
    int start, end, blocksBefore, blocks;
    std::vector<int> copying;
    std::vector<int> expanding;
};

TEST_F(UpdateProgressTest, WorkedFigures)
{
    struct Package {
        const char* name;
        std::vector<ArchiveFigures> archives;
    };
    const Package packages[] = {
        { "one archive of 10 blocks ends at 99",
          { { 0, 100, 0, 10, { 0, 3, 6, 10, 13, 16, 20, 23, 26, 30, 33 }, { 33, 66, 99 } } } },
        { "archives of 4 and 6 blocks reach 100",
          { { 0, 40, 0, 4, { 0, 3, 6, 10, 13 }, { 13, 26, 39 } },
            { 40, 100, 4, 6, { 40, 43, 46, 50, 53, 56, 60 }, { 60, 80, 100 } } } },
    };
    const int expansion[] = { 0, 50, 100 };
    for (const Package& package : packages) {
        SCOPED_TRACE(package.name);
        g_nShownPercent = 0;
        SetWindowTextA(g_hProgressBar, "0");
        for (const ArchiveFigures& archive : package.archives) {
            g_nSegStartPercent = archive.start;
            g_nSegEndPercent = archive.end;
            for (int i = 0; i <= archive.blocks; ++i) {
                g_nBlocksDone = archive.blocksBefore + i;
                UpdateProgress(0);
                EXPECT_EQ(archive.copying[i], g_nShownPercent) << "d = " << g_nBlocksDone;
                EXPECT_EQ(std::to_string(archive.copying[i]), BarText());
            }
            for (int i = 0; i < 3; ++i) {
                UpdateProgress(expansion[i]);
                EXPECT_EQ(archive.expanding[i], g_nShownPercent) << "p = " << expansion[i];
                EXPECT_EQ(std::to_string(archive.expanding[i]), BarText());
            }
        }
    }
}

TEST_F(UpdateProgressTest, MinusOneAddsNothingForTheExpansion)
{
    const int shares[][2] = { { 0, 100 }, { 40, 100 }, { 0, 40 } };
    for (const auto& share : shares) {
        g_nSegStartPercent = share[0];
        g_nSegEndPercent = share[1];
        g_nBlocksDone = 10;
        UpdateProgress(0);
        const int copied = g_nShownPercent;
        UpdateProgress(-1);
        EXPECT_EQ(copied, g_nShownPercent) << "S = " << share[0] << ", E = " << share[1];
    }
}

TEST_F(UpdateProgressTest, RewritesTheTextOnlyWhenThePercentageChanges)
{
    g_nSegEndPercent = 100;
    // The first computed 0 equals the template's "0": nothing is written.
    UpdateProgress(0);
    EXPECT_EQ(0, g_counts.setText);
    EXPECT_EQ("0", BarText());

    g_nBlocksDone = 1; // 3 %
    UpdateProgress(0);
    EXPECT_EQ(1, g_counts.setText);
    UpdateProgress(0);
    UpdateProgress(1); // 66 * 1 / 100 rounds to 0: still 3 %
    EXPECT_EQ(1, g_counts.setText);
    EXPECT_EQ("3", BarText());

    UpdateProgress(2); // 66 * 2 / 100 = 1: 4 %
    EXPECT_EQ(2, g_counts.setText);
    EXPECT_EQ("4", BarText());
}

TEST_F(UpdateProgressTest, DrainsTheQueueBeforeComputing)
{
    g_nSegEndPercent = 100;
    // The posted message changes the blocks done when it is dispatched; the
    // percentage must already reflect it.
    PostMessageA(g_hProgressBar, WM_TEST_POSTED, 10, 0);
    PostQuitMessage(0);
    UpdateProgress(0);
    EXPECT_EQ(1, g_counts.posted);
    EXPECT_EQ(33, g_nShownPercent);
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE)) << "the quit message is removed too";
}

TEST_F(UpdateProgressTest, WithoutWindowsStillFollowsThePercentage)
{
    DestroyWindow(g_hProgressBar);
    DestroyWindow(g_hProgressDlg);
    g_hProgressBar = NULL;
    g_hProgressDlg = NULL;
    g_nSegEndPercent = 100;
    PostMessageA(NULL, WM_TEST_POSTED, 0, 0);
    g_nBlocksDone = 5;
    UpdateProgress(0);
    EXPECT_EQ(16, g_nShownPercent);
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE));
}

// Without the dialog, a progress step must not reach any other window: given
// a NULL window, InvalidateRect invalidates and repaints every window on the
// screen. A visible top-level window stands witness; it needs a display, so
// without one (as ctest runs) the test is skipped and the integration tests
// run it on a display of their own.
int g_nWitnessPaints;

LRESULT CALLBACK WitnessWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT || message == WM_ERASEBKGND || message == WM_NCPAINT)
        ++g_nWitnessPaints;
    return DefWindowProcA(hWnd, message, wParam, lParam);
}

// Dispatches what arrives until 300 ms pass without a paint of the witness.
void SettleWitness()
{
    DWORD quietSince = GetTickCount();
    int paints = g_nWitnessPaints;
    while (GetTickCount() - quietSince < 300) {
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        if (g_nWitnessPaints != paints) {
            paints = g_nWitnessPaints;
            quietSince = GetTickCount();
        }
        Sleep(10);
    }
}

// Needs a display, which ctest does not give it: disabled there, and run by
// tests/test_windows.py on one.
TEST(UpdateProgressWithoutDialog, DISABLED_RepaintsNoOtherWindow)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WitnessWndProc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = "Witness";
    RegisterClassA(&wc);
    HWND witness = CreateWindowExA(0, "Witness", "witness", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100,
                                   NULL, NULL, wc.hInstance, NULL);
    ASSERT_TRUE(witness) << "no display: a top-level window cannot be created";
    SettleWitness();
    ASSERT_GT(g_nWitnessPaints, 0) << "the witness counts its paints";

    g_hProgressDlg = NULL;
    g_hProgressBar = NULL;
    g_nTotalBlocks = 10;
    g_nSegStartPercent = 0;
    g_nSegEndPercent = 100;
    g_nShownPercent = 0;
    g_nWitnessPaints = 0;
    for (int blocks = 0; blocks <= 10; blocks++) {
        g_nBlocksDone = blocks;
        UpdateProgress(0);
    }
    for (int p = 0; p <= 100; p += 10)
        UpdateProgress(p);
    SettleWitness();
    EXPECT_EQ(99, g_nShownPercent);
    EXPECT_EQ(0, g_nWitnessPaints);
    DestroyWindow(witness);
}

// A window of the class "Progress" with ProgressWndProc, as start-up
// registers it, and a window that stands for its bar. Wine creates no child
// windows of a message-only window without a display, so the bar is a
// message-only window of its own; ProgressWndProc reaches it only through
// g_hProgressBar and the DRAWITEMSTRUCT. IDD_PROGRESS itself is a top-level
// popup and needs a display: the integration tests show it.
class ProgressWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_hInstance = GetModuleHandleA(NULL);
        WNDCLASSA wc = {};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = ProgressWndProc;
        wc.cbWndExtra = DLGWINDOWEXTRA;
        wc.hInstance = g_hInstance;
        wc.hCursor = LoadCursorA(NULL, IDC_WAIT);
        wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
        wc.lpszClassName = "Progress";
        RegisterClassA(&wc);
        g_hProgressDlg = CreateWindowExA(0, "Progress", "Zolvane Self-extracting Exe",
                                         WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 0, 320, 110, HWND_MESSAGE,
                                         NULL, g_hInstance, NULL);
        ASSERT_NE(nullptr, g_hProgressDlg);
        g_hProgressBar = CreateWindowExA(0, "STATIC", "0", WS_POPUP, 0, 0, 220, 22, HWND_MESSAGE,
                                         NULL, g_hInstance, NULL);
        ASSERT_NE(nullptr, g_hProgressBar);
    }
    void TearDown() override
    {
        if (g_hProgressDlg != NULL)
            DestroyWindow(g_hProgressDlg);
        g_hProgressDlg = NULL;
        g_hProgressBar = NULL;
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        }
    }
    DrawingObjects objects_;
};

TEST_F(ProgressWindowTest, CreationCentresTheWindowOnTheScreen)
{
    RECT rect;
    GetWindowRect(g_hProgressDlg, &rect);
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    EXPECT_EQ((GetSystemMetrics(SM_CXSCREEN) - w) / 2, rect.left);
    EXPECT_EQ((GetSystemMetrics(SM_CYSCREEN) - h) / 2, rect.top);
    EXPECT_EQ(320, w) << "the size is unchanged";
    EXPECT_EQ(110, h);
}

TEST_F(ProgressWindowTest, CursorIsTheHourglass)
{
    SetCursor(LoadCursorA(NULL, IDC_ARROW));
    LRESULT result = SendMessageA(g_hProgressDlg, WM_SETCURSOR, (WPARAM)g_hProgressBar,
                                  MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(1, result);
    EXPECT_EQ(LoadCursorA(NULL, IDC_WAIT), GetCursor());
}

TEST_F(ProgressWindowTest, SessionEnd)
{
    EXPECT_EQ(1, SendMessageA(g_hProgressDlg, WM_QUERYENDSESSION, 0, 0));
    EXPECT_EQ(1, SendMessageA(g_hProgressDlg, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));

    // The session does not end after all: nothing happens.
    HWND dialog = g_hProgressDlg;
    EXPECT_EQ(0, SendMessageA(dialog, WM_ENDSESSION, 0, 0));
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_EQ(dialog, g_hProgressDlg);

    // It ends: the removal runs (this program carries no package, so it
    // finds nothing to remove) and the dialog goes, with both handles.
    EXPECT_EQ(0, SendMessageA(dialog, WM_ENDSESSION, 1, 0));
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(nullptr, g_hProgressDlg);
    EXPECT_EQ(nullptr, g_hProgressBar);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) << "WM_DESTROY posts the quit message";
    EXPECT_EQ(0u, msg.wParam);
}

TEST_F(ProgressWindowTest, ExtractProgressMovesTheBar)
{
    g_nTotalBlocks = 10;
    g_nBlocksDone = 10;
    g_nSegStartPercent = 0;
    g_nSegEndPercent = 100;
    g_nShownPercent = 33;
    SetWindowTextA(g_hProgressBar, "33");

    SendMessageA(g_hProgressDlg, WM_EXTRACT_PROGRESS, 50, 50);
    EXPECT_EQ(66, g_nShownPercent);
    char text[32];
    GetWindowTextA(g_hProgressBar, text, sizeof text);
    EXPECT_STREQ("66", text);

    SendMessageA(g_hProgressDlg, WM_EXTRACT_PROGRESS, (WPARAM)-1, -1);
    EXPECT_EQ(33, g_nShownPercent);
}

TEST_F(ProgressWindowTest, DrawItemPaintsTheBarAndRestoresTheDc)
{
    RECT client;
    GetClientRect(g_hProgressBar, &client);
    Canvas canvas(client.right, client.bottom);
    ASSERT_TRUE(canvas.Ok());
    SetWindowTextA(g_hProgressBar, "100");
    HGDIOBJ pen = GetCurrentObject(canvas.Dc(), OBJ_PEN);
    SetTextColor(canvas.Dc(), RGB(1, 2, 3));
    SetBkColor(canvas.Dc(), RGB(4, 5, 6));

    DRAWITEMSTRUCT item = {};
    item.CtlType = ODT_BUTTON;
    item.CtlID = IDC_PROGRESS_BAR;
    item.itemAction = ODA_DRAWENTIRE;
    item.hwndItem = g_hProgressBar;
    item.hDC = canvas.Dc();
    item.rcItem = client;
    SendMessageA(g_hProgressDlg, WM_DRAWITEM, IDC_PROGRESS_BAR, (LPARAM)&item);

    EXPECT_EQ(NAVY, canvas.At(3, 3)) << "100 % fills the bar";
    EXPECT_EQ(NAVY, canvas.At(client.right - 3, client.bottom - 3));
    EXPECT_EQ(GetSysColor(COLOR_BTNSHADOW), canvas.At(0, 0));
    EXPECT_EQ(pen, GetCurrentObject(canvas.Dc(), OBJ_PEN));
    EXPECT_EQ(RGB(1, 2, 3), GetTextColor(canvas.Dc()));
    EXPECT_EQ(RGB(4, 5, 6), GetBkColor(canvas.Dc()));
}

} // namespace
