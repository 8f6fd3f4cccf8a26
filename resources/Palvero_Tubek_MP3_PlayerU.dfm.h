// The main form's definition: its properties, its one component and the
// handlers its events call. Included by the form unit, after the class.
#pragma once

inline const TFormDefinition<TPalveroMP3Player> PalveroMP3PlayerDefinition = {
    .Name = PTEXT("PalveroMP3Player"),
    .ClassName = PTEXT("TPalveroMP3Player"),
    .Left = 0,
    .Top = 0,
    .ClientWidth = 266,
    .ClientHeight = 33,
    .BorderStyle = bsNone,
    .BorderIcons = 0,
    .WindowState = wsMinimized,
    .Caption = PTEXT("PalveroMP3Player"),
    .Color = clBtnFace,
    .FontName = PTEXT("Tahoma"),
    .FontHeight = -11,
    .FontColor = clWindowText,
    .PixelsPerInch = 96,
    .TextHeight = 13,
    .OnCreate = &TPalveroMP3Player::FormCreate,
    .MediaPlayers = {{
        .Name = PTEXT("MediaPlayer1"),
        .Field = &TPalveroMP3Player::MediaPlayer1,
        .Left = 8,
        .Top = 3,
        .Width = 253,
        .Height = 30,
        .Visible = false,
        .TabOrder = 0,
        .OnNotify = &TPalveroMP3Player::MediaPlayer1Notify,
    }},
};
