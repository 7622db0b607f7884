/* Emberwatch, the project's stand-in title: the fixed places and colours of its picture, its
 * memory map and its pad buttons. Shared by the guest sources and the host tests, so it holds
 * plain constants only. Colours are 5-bit per channel (the picture shows them as c << 3). */
#ifndef EMBERWATCH_LAYOUT_H
#define EMBERWATCH_LAYOUT_H

/* Memory: the main executable from 0x80010000 (its data on pages of its own), the overlays
 * both linked at EW_OVERLAY_ADDR. */
#define EW_TEXT_ADDR 0x80010000u
#define EW_OVERLAY_ADDR 0x80100000u
#define EW_OVERLAY_MAX 0x10000u
#define EW_OVERLAY_MAGIC 0x314C564Fu /* "OVL1" */

/* Screen: 320x240, two buffers at VRAM y 0 and 240. */
#define EW_SCREEN_W 320
#define EW_SCREEN_H 240
#define EW_HUD_H 16     /* the top panel: rows 0-15 */
#define EW_HORIZON_Y 78 /* sky above (rows 16-77), ground below */

#define EW_RGB(r, g, b) ((unsigned)(r) | ((unsigned)(g) << 5) | ((unsigned)(b) << 10))
#define EW_COLOUR_PANEL EW_RGB(6, 4, 12)
#define EW_COLOUR_SKY EW_RGB(5, 8, 15)
#define EW_COLOUR_GROUND EW_RGB(9, 7, 5)
#define EW_COLOUR_MAP EW_RGB(2, 2, 2)
#define EW_COLOUR_MAP_DOT EW_RGB(31, 31, 31)
#define EW_COLOUR_STAGE1 EW_RGB(31, 0, 0)
#define EW_COLOUR_STAGE2 EW_RGB(0, 31, 0)
#define EW_COLOUR_IDLE EW_RGB(12, 12, 12)
#define EW_COLOUR_SAVED EW_RGB(0, 24, 0)
#define EW_COLOUR_LOADED EW_RGB(0, 8, 31)
#define EW_COLOUR_CARD_ERROR EW_RGB(31, 8, 0)

/* The active overlay's marker, a 16x16 square in its colour. */
#define EW_MARKER_X 296
#define EW_MARKER_Y 24
/* The overlays' particles stay inside this window of the sky. */
#define EW_PARTICLE_X0 200
#define EW_PARTICLE_X1 288
#define EW_PARTICLE_Y0 20
#define EW_PARTICLE_Y1 72
/* The card status square (8x8) and the map (48x48, the camera a 3x3 dot at
 * (EW_MAP_CX + x / EW_MAP_SCALE, EW_MAP_CY - z / EW_MAP_SCALE)). */
#define EW_STATUS_X 8
#define EW_STATUS_Y 224
#define EW_MAP_X 264
#define EW_MAP_Y 184
#define EW_MAP_SIZE 48
#define EW_MAP_CX 288
#define EW_MAP_CY 208
#define EW_MAP_SCALE 64

/* The camera at start: x, z, yaw (4,096 per turn); it stays within +-EW_CAMERA_RANGE. */
#define EW_CAMERA_X0 0
#define EW_CAMERA_Z0 (-900)
#define EW_CAMERA_RANGE 1400

/* Pad buttons, active high as the title keeps them. */
#define EW_PAD_SELECT 0x0001u
#define EW_PAD_START 0x0008u
#define EW_PAD_UP 0x0010u
#define EW_PAD_RIGHT 0x0020u
#define EW_PAD_DOWN 0x0040u
#define EW_PAD_LEFT 0x0080u
#define EW_PAD_L1 0x0400u
#define EW_PAD_R1 0x0800u
#define EW_PAD_TRIANGLE 0x1000u /* save */
#define EW_PAD_CIRCLE 0x2000u   /* load */
#define EW_PAD_CROSS 0x4000u    /* switch the overlay */
#define EW_PAD_SQUARE 0x8000u   /* the sound effect */
#define EW_PAD_R2 0x0200u       /* background music: off, channel 1, channel 2 */
/* Select alone opens the CD audio menu (track 2 plays) and closes it again. */

/* Sound: the SPU's CD input volume (both sides) the title sets, and the CD audio menu's box. */
#define EW_CD_VOLUME 0x6000u
#define EW_MENU_X 96
#define EW_MENU_Y 104
#define EW_MENU_W 128
#define EW_MENU_H 32
#define EW_COLOUR_MENU EW_RGB(20, 4, 16)

/* The save: its directory name and the magic of its data frame. */
#define EW_SAVE_NAME "BASLXQ-07731EMBER"
#define EW_SAVE_MAGIC 0x31424D45u /* "EMB1" */

#endif
