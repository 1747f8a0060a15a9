/* Fixed-column decoders of EDR bulletin lines.
 *
 * Each line kind has a layout of Fortran edit descriptors applied from column 1: nX skips n
 * columns, Iw reads an integer, Fw.d a real number (without a decimal point in the field the
 * last d digits are the fraction), Aw text. In numeric fields blanks are ignored and an
 * all-blank field reads as 0. Reals are decoded in double precision: hhmmss.ss times keep their
 * hundredths all day long.
 *
 * The read*_ entries take everything by address and, as trailing ints, the length of the line
 * and then those of their text outputs (texts are blank-padded, not terminated). Columns past
 * the line's length read as blanks. They return 0, or the first column (from 1) of a numeric
 * field that does not hold a number; the fields before it are stored. */
#ifndef VORN_EDR_H
#define VORN_EDR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Layouts of the line kinds. */
extern const char edr_hy_layout[]; /* hypocentre */
extern const char edr_e_layout[];  /* errors and magnitudes */
extern const char edr_p_layout[];  /* primary phase */
extern const char edr_s_layout[];  /* secondary phases */
extern const char edr_m_layout[];  /* amplitudes */
extern const char edr_d_layout[];  /* one value and its flag */

/* Copies n characters of text (textlen long) from *pos on into dest, blank-filled past the
 * text's end, terminates dest and advances *pos by n. Returns dest. */
char *mystrncpy(char *dest, const char *text, int textlen, int *pos, int n);

/* One real number from text with a one-descriptor layout such as "(f5.1)": 0, or -1 when the
 * field does not hold a number (*value is then 0). */
int edr_real(const char *text, int textlen, const char *layout, double *value);

int readhy_(const char *line, int *date, double *time, char *tflag, double *lat, char *ns, double *lon, char *ew,
            double *depth, char *dflag, double *sdobs, int *ndef, int *grn, char *text3, char *text1, int line_len,
            int tflag_len, int ns_len, int ew_len, int dflag_len, int text3_len, int text1_len);

int reader_(const char *line, double *stime, double *laterr, double *lonerr, double *deperr, double *mb, int *nmb,
            double *ms, int *nms, double *mag1, char *type1, char *text1, double *mag2, char *type2, char *text2,
            int line_len, int type1_len, int text1_len, int type2_len, int text2_len);

/* The numeric fields of a P line come back as text; convert them with edr_real. */
int readpp_(const char *line, char *sta, char *phase, double *time, char *res, char *xflag, char *dist, char *azim,
            char *per, char *amp, char *mag, char *flag, int line_len, int sta_len, int phase_len, int res_len,
            int xflag_len, int dist_len, int azim_len, int per_len, int amp_len, int mag_len, int flag_len);

int readsp_(const char *line, char *phase1, double *time1, char *phase2, double *time2, char *phase3, double *time3,
            int line_len, int phase1_len, int phase2_len, int phase3_len);

int readmp_(const char *line, char *comp1, double *per1, double *amp1, char *comp2, double *per2, double *amp2,
            char *comp3, double *per3, double *amp3, char *text, double *mag, char *flag, int line_len,
            int comp1_len, int comp2_len, int comp3_len, int text_len, int flag_len);

int readdp_(const char *line, double *value, char *flag, int line_len, int flag_len);

#ifdef __cplusplus
}
#endif

#endif
