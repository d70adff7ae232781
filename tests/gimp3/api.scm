; The GIMP 3 procedures that tests/gimp/cases.scm calls, under the names it uses for both GIMP
; versions. Plug-in procedures take named arguments; GIMP's own take them in order.
(define (image-count) (vector-length (car (gimp-get-images))))
(define (layer-of image) (vector-ref (car (gimp-image-get-layers image)) 0))
(define (layer-count image) (vector-length (car (gimp-image-get-layers image))))
(define (image-type image) (car (gimp-image-get-base-type image)))
(define (image-width image) (car (gimp-image-get-width image)))
(define (image-height image) (car (gimp-image-get-height image)))
(define (compare-drawables first second)
  (lumarine-test-compare #:run-mode RUN-NONINTERACTIVE #:first first #:second second))
(define (describe-image image) (car (lumarine-test-describe #:run-mode RUN-NONINTERACTIVE #:image image)))

(define (lumarine-open path) (car (file-lumarine-png-load #:run-mode RUN-NONINTERACTIVE #:file path)))
(define (lumarine-export image path)
  (file-lumarine-png-export #:run-mode RUN-NONINTERACTIVE #:image image #:file path)
  #t)
(define (lumarine-export-keeping-transparent image path)
  (file-lumarine-png-export #:run-mode RUN-NONINTERACTIVE #:image image #:file path #:save-transparent TRUE)
  #t)
(define (file-png-export-defaults image path)
  (file-png-export #:run-mode RUN-NONINTERACTIVE #:image image #:file path))
(define (save-png-defaults-without-background-and-time) #f)
; Both exports with every choice of what the file holds beside its pixels asked for: the profile,
; the comment, Exif, XMP, IPTC and a thumbnail.
(define exports-take-what-to-include #t)
(define (lumarine-export-including-everything image path)
  (file-lumarine-png-export #:run-mode RUN-NONINTERACTIVE #:image image #:file path #:include-color-profile TRUE
                            #:include-comment TRUE #:include-exif TRUE #:include-xmp TRUE #:include-iptc TRUE
                            #:include-thumbnail TRUE)
  #t)
(define (file-png-export-including-everything image path)
  (file-png-export #:run-mode RUN-NONINTERACTIVE #:image image #:file path #:include-color-profile TRUE
                   #:include-comment TRUE #:include-exif TRUE #:include-xmp TRUE #:include-iptc TRUE
                   #:include-thumbnail TRUE))
(define (set-comment image text) (gimp-image-attach-parasite image (list "gimp-comment" 1 text)))
(define (lumarine-about) (car (plug-in-lumarine-about #:run-mode RUN-NONINTERACTIVE)))
(define (lumarine-file-png-load path) (car (file-png-load #:run-mode RUN-NONINTERACTIVE #:file path)))
(define (load-by-name path) (car (gimp-file-load RUN-NONINTERACTIVE path)))
(define (export-by-name image path) (gimp-file-save RUN-NONINTERACTIVE image path -1))
; The image's samples as raw data, interleaved, 16-bit ones in this machine's byte order.
(define (save-raw image path)
  (file-raw-export #:run-mode RUN-NONINTERACTIVE #:image image #:file path
                   #:planar-configuration "contiguous" #:palette-type "rgb"))

(define (new-layer image width height type)
  (car (gimp-layer-new image "Background" width height type 100 LAYER-MODE-NORMAL)))
(define (noise-fill drawable)
  (gimp-drawable-merge-new-filter drawable "gegl:noise-rgb" 0 LAYER-MODE-REPLACE 1.0
                                  "independent" TRUE "correlated" FALSE
                                  "red" 0.4 "green" 0.4 "blue" 0.4 "alpha" 0.4 "seed" 7))
(define (use-gradient name) (gimp-context-set-gradient (car (gimp-gradient-get-by-name name))))
; A text layer, or #f when GIMP made none (a GIMP without the font has no font of that name).
(define (text-layer image x y words size font)
  (let ((face (car (gimp-font-get-by-name font))))
    (if (= face -1)
        #f
        (let ((layer (car (gimp-text-font image -1 x y words 0 TRUE size face))))
          (if (= layer -1) #f layer)))))

; GIMP 3 names GIMP 2.10's gamma precisions "non-linear".
(define PRECISION-U8-GAMMA PRECISION-U8-NON-LINEAR)
(define PRECISION-U16-GAMMA PRECISION-U16-NON-LINEAR)
(define PRECISION-FLOAT-GAMMA PRECISION-FLOAT-NON-LINEAR)
