/* Epoch times, great-circle geometry and geographic regions. */
#ifndef VORN_COORDS_H
#define VORN_COORDS_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- epoch times: conversion, formatting and parsing ---- */

/* ---- great-circle geometry, 3-vectors and rotation ---- */

/* ---- geographic and seismic regions ---- */

#ifdef __cplusplus
}
#endif

#endif
