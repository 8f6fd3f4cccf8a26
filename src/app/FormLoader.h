// Forms are described by a declarative definition (resources/*.dfm.h):
// their properties, their components and which handler each event calls.
// LoadForm applies one to a freshly constructed form, so no form sets its
// properties or binds its events in code.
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
  form.Name = d.Name;
  form.ClassName = d.ClassName;
  form.Left = d.Left;
  form.Top = d.Top;
  form.ClientWidth = d.ClientWidth;
  form.ClientHeight = d.ClientHeight;
  form.BorderStyle = d.BorderStyle;
  form.BorderIcons = d.BorderIcons;
  form.WindowState = d.WindowState;
  form.Caption = d.Caption;
  form.Color = d.Color;
  form.Font = {d.FontName, d.FontHeight, d.FontColor};
  form.PixelsPerInch = d.PixelsPerInch;
  form.TextHeight = d.TextHeight;
  for (const auto& p : d.MediaPlayers) {
    auto* player = new TMediaPlayer(&form);
    player->Name = p.Name;
    player->Left = p.Left;
    player->Top = p.Top;
    player->Width = p.Width;
    player->Height = p.Height;
    player->Visible = p.Visible;
    player->TabOrder = p.TabOrder;
    player->OnNotify = BindHandler(form, p.OnNotify);
    form.*(p.Field) = player;
  }
  form.OnCreate = BindHandler(form, d.OnCreate);
}
