// The application object and the form base class. The application owns the
// main form; an error that escapes a form's creation handler is shown by the
// application's error report, after which the program ends with exit code 1
// (nothing else could end a hidden process that has nothing to play).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/Classes.h"
#include "app/Platform.h"
#include "core/Exceptions.h"

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
enum TColor : unsigned { clBtnFace = 0xFF00000Fu, clWindowText = 0xFF000008u };

class TForm : public TComponent {
 public:
  explicit TForm(TComponent* Owner) : TComponent(Owner) {}

  // What the platform's main window is made with, from the form's
  // definition; the rest of the definition (its looks) stays there
  // (FormLoader.h).
  String ClassName;
  String Caption;
  int Left = 0, Top = 0, ClientWidth = 0, ClientHeight = 0;
  TNotifyEvent OnCreate;
};

class TApplication : public TComponent {
 public:
  explicit TApplication(std::unique_ptr<TPlatformShell> shell);
  ~TApplication() override;

  // Set as the program entry and the creation handler set them, though no
  // platform looks at them (FormLoader.h says why they stay).
  void Initialize() {}
  bool MainFormOnTaskBar = false;
  bool ShowMainForm = true;
  // The caption of every error report.
  String Title;

  // Creates a form of class F owned by the application, stores it in
  // `reference` before its creation handler runs, makes the first form the
  // main form, and reports an error that escapes the handler. `reference`
  // (a form unit's global) must outlive the application, which sets it back
  // to null when it releases the form.
  template <class F>
  void CreateForm(F*& reference) {
    auto* form = new F(this);
    reference = form;
    form_references_.push_back([&reference] { reference = nullptr; });
    AddForm(form);
  }

  // Runs the event loop until a quit or close request has been taken.
  void Run();
  // The quit request; may be called before Run.
  void Terminate();
  // The standard error report: a box captioned with Title.
  void ShowException(const Exception& error);
  // The same report with no box, for an error once the play has started
  // (see TPlatformShell::WriteErrorReport); the program then ends with exit
  // code 1 as after a box.
  void WriteException(const Exception& error);

  TForm* MainForm() const { return main_form_; }
  int ExitCode() const { return exit_code_; }
  TPlatformShell& Shell() { return *shell_; }

 private:
  void AddForm(TForm* form);
  void ReportAndQuit(const String& message);

  std::unique_ptr<TPlatformShell> shell_;
  TForm* main_form_ = nullptr;
  // Clear what CreateForm stored, once the forms are gone.
  std::vector<std::function<void()>> form_references_;
  int exit_code_ = 0;
};

// The one application object of the process (set by its constructor).
extern TApplication* Application;

// The existence test of the running platform.
bool FileExists(const String& Path);
