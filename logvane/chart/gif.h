// Writes a palette image as a GIF89a file: one image, a global colour table of only the
// colours the image uses, a graphic control extension when it has a transparent colour, and
// LZW-compressed pixels.
#ifndef LOGVANE_CHART_GIF_H_
#define LOGVANE_CHART_GIF_H_

#include <stdio.h>

#include "logvane/chart/graph.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bits per pixel for a number of colours in use: 1 up to 2 colours ... 8 above 128.
int GifBitsPerPixel(int colorCount);

// Writes the whole file to stream; the image becomes the current image. A null image or
// stream, or a stream already in error, writes nothing. Any write failure, or a pixel whose
// colour is not in the image's table, sets the graphics error -3.
void ImgToGif(GImage* image, int interlaced, FILE* stream);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_CHART_GIF_H_
