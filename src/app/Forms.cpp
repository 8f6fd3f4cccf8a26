/*
 * Takes the application from its first form to its exit code. The first form added gets the
 * platform's window, and an error escaping a creation handler becomes a box, exit code 1 and a
 * quit request. That request may precede Run, whose loop then ends on it.
 */
#include "app/Forms.h"

#include <new>

#include "core/ErrorText.h"

TApplication* Application = nullptr;

TApplication::TApplication(std::unique_ptr<TPlatformShell> shell)
    : TComponent(nullptr), shell_(std::move(shell)) {
  Application = this;
}

TApplication::~TApplication() {
  // Forms (and the components on them) go before the platform they use,
  // and no form's global is left pointing at its freed form.
  while (!Components().empty()) delete Components().back();
  // Cleared after the deletions, so a form's global still points at it while its destructor runs.
  for (const auto& clear : form_references_) clear();
  // The form is already freed; its pointer only tells that a window was made.
  if (main_form_) shell_->DestroyMainWindow();
  if (Application == this) Application = nullptr;
}

void TApplication::AddForm(TForm* form) {
  const bool is_main = main_form_ == nullptr;
  if (is_main) {
    main_form_ = form;
    shell_->CreateMainWindow({form->ClassName, form->Caption, form->Left,
                              form->Top, form->ClientWidth,
                              form->ClientHeight});
  }
  if (!form->OnCreate) return;
  try {
    form->OnCreate(form);
  } catch (const Exception& error) {
    ShowException(error);
  } catch (const std::bad_alloc&) {
    // bad_alloc is a std::exception, so its handler must stand before the general one.
    ReportAndQuit(NotEnoughMemoryText);
  } catch (const std::exception& error) {
    ReportAndQuit(StringFromAscii(error.what()));
  }
}

void TApplication::Run() { shell_->RunEventLoop(); }

void TApplication::Terminate() { shell_->PostQuit(); }

void TApplication::ShowException(const Exception& error) {
  ReportAndQuit(error.Message);
}

void TApplication::WriteException(const Exception& error) {
  shell_->WriteErrorReport(Title, WithFullStop(error.Message));
  exit_code_ = 1;
  Terminate();
}

void TApplication::ReportAndQuit(const String& message) {
  shell_->ShowErrorBox(Title, WithFullStop(message));
  exit_code_ = 1;
  Terminate();
}

bool FileExists(const String& Path) {
  return Application->Shell().FileExists(Path);
}
