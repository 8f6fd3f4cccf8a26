// Forms are described by a declarative definition (resources/*.dfm.h):
// their properties, their components and which handler each event calls.
// LoadForm applies one to a freshly constructed form, so no form sets its
// properties or binds its events in code.
//
// The definition describes the whole form; only what the platform, the
// handlers or the tests read is copied onto the objects: the window's
// class name, caption, place and size, the player's Visible, the handlers. The names, the border, icons,
// window state, colour and font, the player's place and tab order stay in
// the definition alone: the window is never shown, and the player never
// drawn. Of what the objects keep, four properties are set and never read
// by the program (and Initialize does nothing), each for a reason of its
// own:
// - TApplication's Initialize and MainFormOnTaskBar: the program entry
//   sets the application object up as a form program does, step by step;
//   a window that is never shown has no taskbar entry on any platform.
// - TApplication's ShowMainForm: the creation handler switches it off, and
//   the tests hold it to that; every platform keeps the window hidden
//   whatever it says.
// - TMediaPlayer's Visible: the definition's false, which the tests check.
// - TMediaPlayer's TimeFormat: set to milliseconds before the open, as the
//   player's first step; every device speaks milliseconds only.
#pragma once

#include <vector>

#include "app/Forms.h"
#include "app/MPlayer.h"

template <class F>
using TFormHandler = void (F::*)(TObject* Sender);

template <class F>
struct TMediaPlayerDefinition {
  const Char* Name;
  TMediaPlayer* F::*Field;  // the form's field that refers to the component
  int Left, Top, Width, Height;
  bool Visible;
  int TabOrder;
  TFormHandler<F> OnNotify;
};

template <class F>
struct TFormDefinition {
  const Char* Name;
  const Char* ClassName;
  int Left, Top, ClientWidth, ClientHeight;
  TFormBorderStyle BorderStyle;
  unsigned BorderIcons;
  TWindowState WindowState;
  const Char* Caption;
  TColor Color;
  const Char* FontName;
  int FontHeight;
  TColor FontColor;
  int PixelsPerInch, TextHeight;
  TFormHandler<F> OnCreate;
  std::vector<TMediaPlayerDefinition<F>> MediaPlayers;
};

template <class F>
TNotifyEvent BindHandler(F& form, TFormHandler<F> handler) {
  if (!handler) return {};
  return [&form, handler](TObject* sender) { (form.*handler)(sender); };
}

template <class F>
void LoadForm(F& form, const TFormDefinition<F>& d) {
  form.ClassName = d.ClassName;
  form.Caption = d.Caption;
  form.Left = d.Left;
  form.Top = d.Top;
  form.ClientWidth = d.ClientWidth;
  form.ClientHeight = d.ClientHeight;
  for (const auto& p : d.MediaPlayers) {
    auto* player = new TMediaPlayer(&form);
    player->Visible = p.Visible;
    player->OnNotify = BindHandler(form, p.OnNotify);
    form.*(p.Field) = player;
  }
  form.OnCreate = BindHandler(form, d.OnCreate);
}
