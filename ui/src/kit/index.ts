// The styled pieces every screen builds from; their look comes from the theme.
export { Button, type ButtonProps, type ButtonVariant } from './Button';
export { Card, type CardProps } from './Card';
export { Dialog, type DialogProps } from './Dialog';
export { Divider } from './Divider';
export { Field, TextArea, TextInput } from './Field';
export { Notice, type NoticeProps } from './Notice';
export { PassphraseField, type PassphraseFieldProps } from './PassphraseField';
export { Select, type SelectProps } from './Select';
export { Heading, Text } from './Text';
export { useHover } from './useHover';
export { useInPhase } from './useInPhase';
export { FLASH_MS, useFlash } from './useFlash';
export * from './styles';
